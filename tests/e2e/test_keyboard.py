"""The musician's road from the keyboard alone: only XTest key presses drive
the program (Tab and Shift+Tab, the arrows, Return, Space, Escape); the tree
is only read, for where the focus is and what came of each key. The Welcome
window, a studio from the template picker, its own virtual ports made and
chosen in the endpoint pickers, Convert to Modular, three tools added from the
palette, a node selected and deleted on the canvas, the Clock started and a
node switched off and on from their buttons, the Activity tab chosen in the tab strip and both ports watched
from its Sources popover. (Wires and the roll's notes have no keyboard form;
test_road draws them with the pointer.) A node's stepper too: stepped either
way, typed into and read back as a screen reader reads it, in a studio made
through the tree; the same control in the Settings window and in a chain's
tool chip, and Transpose's Octaves following its Semitones."""

import os
import unittest

import harness

PROGRAM = harness.PROGRAM

XK_TAB, XK_RETURN, XK_SPACE, XK_ESCAPE = 0xFF09, 0xFF0D, 0x20, 0xFF1B
XK_HOME, XK_RIGHT, XK_DOWN, XK_DELETE = 0xFF50, 0xFF53, 0xFF54, 0xFFFF
XK_UP, XK_F2, XK_MINUS, XK_KP_ADD, XK_5, XK_9 = 0xFF52, 0xFFBF, 0x2D, 0xFFAB, 0x35, 0x39
XK_0 = 0x30
# Every stop of the window, a few times over, is well below this.
MOST_STOPS = 120


DESKTOP = None


def setUpModule():
    harness.require_program()
    global DESKTOP
    # One desktop for the module: the accessibility tree is read from one bus.
    DESKTOP = harness.Desktop("keyboard")


def tearDownModule():
    if DESKTOP:
        DESKTOP.close()


class Keyboard(unittest.TestCase):
    def setUp(self):
        self.desktop = DESKTOP
        name = self.id().rsplit(".", 1)[-1][5:25]
        env = harness.user_env(DESKTOP, name)
        self.addCleanup(harness.stop_helpers_of, env["XDG_RUNTIME_DIR"])
        self.app = harness.App(DESKTOP, [PROGRAM], name, "Quorvane", env)
        self.addCleanup(self.app.process.stop)
        self.keys = harness.Pointer(self.desktop.display)
        self.addCleanup(self.keys.close)

    def tap(self, keysym, shift=False):
        if shift:
            harness.key(self.keys, harness.XK_SHIFT_L, True)
        harness.key(self.keys, keysym, True)
        harness.key(self.keys, keysym, False)
        if shift:
            harness.key(self.keys, harness.XK_SHIFT_L, False)

    def focused(self):
        for window in self.app.windows():
            for acc in harness.walk(window):
                try:
                    if acc.getState().contains(harness.atspi().STATE_FOCUSED):
                        return acc
                except Exception:
                    continue
        return None

    def focus_settles(self, what, probe):
        return harness.wait_for(what, lambda: (f := self.focused()) is not None and probe(f) and f)

    def press_until(self, keysym, name, role=None, shift=False, limit=MOST_STOPS):
        """Presses the key until the focus is on the element of that name
        (and role); fails when it never gets there. Each key is pressed once
        the one before was handled, so none is still on its way when the
        focus reads as arrived."""
        def matches(f):
            return f.name == name and (role is None or harness.role_name(f) == role)
        seen = []
        for _ in range(limit):
            f = self.focused()
            if f is not None and matches(f):
                return f
            before = f
            self.tap(keysym, shift)
            # The key was handled once the focus left where it was.
            where = f"{harness.role_name(before)} {before.name!r}" if before is not None else "nowhere"
            f = harness.wait_for(f"the key to move the focus from {where} (on the way to {name!r})",
                                 lambda: (now := self.focused()) not in (None, before) and now)
            seen.append(f"{harness.role_name(f)} {f.name!r}")
        self.desktop.screenshot(f"unreached-{name}")
        self.fail(f"the keyboard never reached {name!r}; it went through: {seen[-40:]}")

    def tab_round(self, start_name, start_role):
        """The stops one round of Tab passes, from the element named
        `start_name` back to it, as (role, name)."""
        self.tab_to(start_name, start_role)
        stops = []
        for _ in range(MOST_STOPS):
            before = self.focused()
            self.tap(XK_TAB)
            harness.wait_for("the focus to move", lambda: self.focused() not in (None, before))
            f = self.focused()
            stops.append((harness.role_name(f), f.name))
            if stops[-1] == (start_role, start_name):
                return stops
        self.fail(f"Tab did not come back to {start_name!r}: {stops}")

    def tab_to(self, name, role=None):
        return self.press_until(XK_TAB, name, role)

    def activate(self, key=XK_RETURN):
        self.tap(key)

    def past_welcome(self):
        """The Welcome window has the keyboard; Return on its button goes on."""
        self.tab_to("Continue to Quorvane")
        self.activate()
        self.app.gone("Continue to Quorvane")

    def template_from_keyboard(self):
        """Past the Welcome window, the main window has the keyboard: the
        template picker, the Transpose +1 Octave template, its studio's tab."""
        self.past_welcome()
        self.tab_to("Browse Templates")
        self.activate()
        self.app.find("Transpose +1 Octave template", "push button")
        self.tab_to("Transpose +1 Octave template")
        self.activate()
        self.app.find("Transpose +1 Octave tab", "push button")

    def test_the_road_from_the_keyboard(self):
        app = self.app
        self.template_from_keyboard()
        # Every stop of the chains view has a name to be read by.
        chains = self.tab_round("Convert to Modular", "push button")
        self.assertIn(("push button", "MIDI Input: None"), chains)
        self.assertEqual([stop for stop in chains if not stop[1]], [], chains)

        # Own virtual ports from the endpoint pickers: the popover takes the
        # keyboard, a new port is made and chosen, the popover gives it back.
        for kind, port in (("Input", "Virtual Input 1"), ("Output", "Virtual Output 1")):
            self.tab_to(f"MIDI {kind}: None")
            self.activate()
            app.find(f"Add Virtual {kind}", "push button")
            self.tab_to(f"Add Virtual {kind}")
            self.activate()
            self.tab_to(port)
            self.activate(XK_SPACE)
            app.find(f"MIDI {kind}: {port}", "push button")
            self.focus_settles("the focus back in the main window", lambda f: f.name != port)

        # Convert to Modular, confirmed in its dialog.
        self.tab_to("Convert to Modular")
        self.activate()
        app.find("Convert", "push button")
        self.tab_to("Convert", "push button")
        self.activate()
        canvas = app.find("Modular Canvas", "panel")
        shots = [self.desktop.screenshot("converted")]

        def nodes():
            return [c for c in harness.children(canvas) if c is not None and harness.role_name(c) == "panel"]
        harness.wait_for("the three nodes of the chain", lambda: len(nodes()) == 3)

        # One round of Tab from the canvas: its nodes and their buttons, then
        # the tab strip, the sidebar and its palette, and the canvas again.
        round_trip = self.tab_round("Modular Canvas", "panel")
        self.assertEqual([stop for stop in round_trip if not stop[1]], [], "stops a screen reader cannot name")
        order = [("panel", "MIDI In"), ("check box", "Power"), ("panel", "MIDI Out"),
                 ("push button", "Transpose +1 Octave tab"), ("text", "Search tools"), ("push button", "MIDI In"),
                 ("panel", "Modular Canvas")]
        self.assertTrue(all(stop in round_trip for stop in order), round_trip)
        first_seen = list(dict.fromkeys(round_trip))
        self.assertEqual([stop for stop in first_seen if stop in order], order, round_trip)

        # The palette is one stop: the arrows walk its rows, Return adds the
        # tool and the keyboard stays on the palette for the next.
        first_row = self.press_until(XK_TAB, "MIDI In", "push button").name
        for count, tool in enumerate(("Clock", "Note Sequencer", "Transpose"), 4):
            self.tap(XK_HOME)
            self.focus_settles("the palette's first row", lambda f: f.name == first_row)
            self.press_until(XK_DOWN, tool, "push button")
            self.activate()
            harness.wait_for(f"{tool} on the canvas", lambda count=count: len(nodes()) == count)
            self.focus_settles(f"the keyboard on the palette's {tool}", lambda f, tool=tool: f.name == tool)
        shots.append(self.desktop.screenshot("palette"))
        self.assertEqual(sorted(n.name for n in nodes()),
                         ["Clock", "MIDI In", "MIDI Out", "Note Sequencer", "Transpose", "Transpose 2"])

        # On the canvas every node is a stop, and its buttons follow it.
        # Return on a node selects it, and the canvas's Delete then removes it.
        self.tab_to("Transpose 2", "panel")
        self.activate()
        self.tap(XK_DELETE)
        harness.wait_for("Transpose 2 deleted", lambda: len(nodes()) == 5)
        # Space on the Clock's Play starts it.
        node = self.tab_to("Clock", "panel")
        play = self.tab_to("Play", "push button")
        self.assertTrue(harness.within_box(app, play, app.extents(node)), "Play after the Clock is the Clock's")
        self.activate(XK_SPACE)
        harness.wait_for("the Clock to run (its button says Stop)",
                         lambda: any(harness.within_box(app, b, app.extents(node))
                                     for b in app.find_all("Stop", "push button", within=canvas)))
        shots.append(self.desktop.screenshot("playing"))
        # Power is a check box that Space flips, and flips back.
        power = self.tab_to("Power", "check box")
        self.activate(XK_SPACE)
        harness.wait_for("a node switched off", lambda: not app.checked(power))
        self.activate(XK_SPACE)
        harness.wait_for("the node on again", lambda: app.checked(power))

        # The tab strip is one stop; the arrows move along it, Return shows a tab.
        self.tab_to("Transpose +1 Octave tab", "push button")
        self.press_until(XK_RIGHT, "Activity tab", "push button")
        self.activate()
        app.find("MIDI Messages", "table")

        # The Sources popover from the sidebar: Space checks both ports, Escape closes it.
        self.tab_to("Sources")
        self.activate()
        app.find("What to Monitor", "label")
        for port in ("Virtual Input 1", "Virtual Output 1"):
            row = self.tab_to(port, "check box")
            if not app.checked(row):
                self.activate(XK_SPACE)
            harness.wait_for(f"{port} to be watched", lambda row=row: app.checked(row))
        shots.append(self.desktop.screenshot("sources"))
        self.tap(XK_ESCAPE)
        app.gone("What to Monitor", "label")
        self.focus_settles("the focus back on the Sources button", lambda f: f.name == "Sources")
        for shot in shots:
            self.assertTrue(os.path.exists(shot), shot)


    def test_a_stepper_from_the_keyboard(self):
        """A node's stepper is a spin box: the arrows and + and - step it either
        way, a digit or F2 opens its field, Return sets what was typed and
        Escape leaves it, and what a screen reader reads follows what shows."""
        app = self.app
        # The studio is made through the tree; the stepper is driven by keys alone.
        canvas = harness.template_canvas(app)
        node = app.find("Transpose", "panel", within=canvas)
        self.tab_to("Modular Canvas", "panel")
        stepper = self.tab_to("Semitones", "spin button")
        self.assertTrue(harness.within_box(app, stepper, app.extents(node)), "the Transpose node's stepper")
        shots = [self.desktop.screenshot("stepper")]

        def reads(value, text):
            """The stepper's value and the text beside it, as a screen reader reads them."""
            def probe():
                shown = [t.name for t in app.find_all(text, "label", within=canvas)
                         if harness.within_box(app, t, app.extents(node))]
                return stepper.queryValue().currentValue == value and shown
            harness.wait_for(f"the stepper to read {value} ({text})", probe)
        reads(12, "+12")
        for keysym, value, text in ((XK_DOWN, 11, "+11"), (XK_MINUS, 10, "+10"), (XK_UP, 11, "+11"),
                                    (XK_KP_ADD, 12, "+12")):
            self.tap(keysym)
            reads(value, text)
        # A digit opens the field with it; Return sets it and the keyboard comes back.
        self.tap(XK_5)
        field = harness.wait_for("the stepper's field", lambda: next(
            (f for f in [self.focused()] if f is not None and harness.role_name(f) == "text"), None))
        harness.wait_for("the typed digit", lambda: app.text(field) == "5")
        shots.append(self.desktop.screenshot("stepper-typing"))
        self.tap(XK_RETURN)
        reads(5, "+5")
        self.focus_settles("the keyboard back on the stepper", lambda f: f.name == "Semitones")
        # F2 opens it too; Escape leaves the value as it was.
        self.tap(XK_F2)
        field = harness.wait_for("the stepper's field again", lambda: next(
            (f for f in [self.focused()] if f is not None and harness.role_name(f) == "text"), None))
        self.tap(XK_9)
        harness.wait_for("the typed digit", lambda: app.text(field) == "9")
        self.tap(XK_ESCAPE)
        self.focus_settles("the keyboard back on the stepper", lambda f: f.name == "Semitones")
        reads(5, "+5")
        shots.append(self.desktop.screenshot("stepper-lowered"))
        for shot in shots:
            self.assertTrue(os.path.exists(shot), shot)

    def spin_reads(self, stepper, value, what):
        harness.wait_for(f"{what} to read {value}", lambda: stepper.queryValue().currentValue == value)

    def test_the_settings_stepper_from_the_keyboard(self):
        """The Settings window's "Max messages in buffer" is the same spin
        button as a node's: named, stepped by the arrows and + and -, typed
        into from a digit, and Return and Escape give the keyboard back to
        it, in the Settings window."""
        app = self.app
        self.past_welcome()
        app.press(app.menu_item("Quorvane", "Settings…"))
        settings = harness.wait_for("the Settings window", lambda: next(
            (w for w in app.windows() if w.name == "Quorvane Settings" and harness.is_showing(w)), None))
        stepper = self.tab_to("Max messages in buffer", "spin button")
        self.assertIsNotNone(harness.focused_within(settings), "the stepper is the Settings window's")
        self.spin_reads(stepper, 1000, "the stepper")
        for keysym, value in ((XK_UP, 1100), (XK_DOWN, 1000), (XK_KP_ADD, 1100), (XK_MINUS, 1000)):
            self.tap(keysym)
            self.spin_reads(stepper, value, "the stepper")
        # A digit opens the field, named as the stepper, with it.
        self.tap(XK_5)
        field = self.focus_settles("the stepper's field", lambda f: harness.role_name(f) == "text")
        self.assertEqual(field.name, "Max messages in buffer")
        harness.wait_for("the typed digit", lambda: app.text(field) == "5")
        for _ in range(3):
            self.tap(XK_0)
        harness.wait_for("the typed number", lambda: app.text(field) == "5000")
        shots = [self.desktop.screenshot("settings-typing")]
        self.tap(XK_RETURN)
        self.spin_reads(stepper, 5000, "the stepper")
        self.focus_settles("the keyboard back on the stepper", lambda f: f.name == "Max messages in buffer"
                           and harness.role_name(f) == "spin button")
        self.assertIsNotNone(harness.focused_within(settings), "the keyboard stays in the Settings window")
        # F2 opens it as it is; Escape drops what was typed, not the window.
        self.tap(XK_F2)
        field = self.focus_settles("the stepper's field again", lambda f: harness.role_name(f) == "text")
        self.tap(XK_9)
        harness.wait_for("the typed digit", lambda: app.text(field) == "9")
        self.tap(XK_ESCAPE)
        self.focus_settles("the keyboard back on the stepper", lambda f: f.name == "Max messages in buffer"
                           and harness.role_name(f) == "spin button")
        self.spin_reads(stepper, 5000, "the stepper")
        self.assertTrue(harness.is_showing(settings))
        shots.append(self.desktop.screenshot("settings-stepper"))
        # Tab goes on within the Settings window.
        self.tap(XK_TAB)
        harness.wait_for("the focus to leave the stepper", lambda: (f := self.focused()) is not None
                         and f.name != "Max messages in buffer")
        self.assertIsNotNone(harness.focused_within(settings), "Tab stays in the Settings window")
        for shot in shots:
            self.assertTrue(os.path.exists(shot), shot)

    def test_the_octaves_follow_the_semitones(self):
        """Transpose's Octaves shows the whole octaves of the semitones as they
        are, and steps from there: 12 down to 5 reads 0, and its + gives 17."""
        app = self.app
        canvas = harness.template_canvas(app)
        node = app.find("Transpose", "panel", within=canvas)
        self.tab_to("Modular Canvas", "panel")
        semitones = self.tab_to("Semitones", "spin button")
        octaves = next(s for s in app.find_all("Octaves", "spin button", within=canvas)
                       if harness.within_box(app, s, app.extents(node)))
        self.spin_reads(octaves, 1, "Octaves")
        for value in range(11, 4, -1):
            self.tap(XK_DOWN)
            self.spin_reads(semitones, value, "Semitones")
        self.spin_reads(octaves, 0, "Octaves")
        shots = [self.desktop.screenshot("octaves-followed")]
        self.tab_to("Octaves", "spin button")
        self.tap(XK_UP)
        self.spin_reads(semitones, 17, "Semitones")
        self.spin_reads(octaves, 1, "Octaves")
        for shot in shots:
            self.assertTrue(os.path.exists(shot), shot)

    def test_a_tool_chips_steppers_from_the_keyboard(self):
        """In the chains view a tool chip opens from the keyboard; Tab goes
        through its named buttons on to its steppers, spin buttons as on the
        canvas, which the arrows step."""
        app = self.app
        self.template_from_keyboard()
        self.tab_to("Transpose", "push button")
        self.activate()
        semitones = app.find("Semitones", "spin button")
        stops = self.tab_round("Transpose", "push button")
        self.assertEqual([stop for stop in stops if not stop[1]], [], stops)
        order = [("push button", "Help for Transpose"), ("push button", "Collapse"),
                 ("push button", "Remove this tool"), ("spin button", "Semitones"), ("spin button", "Octaves")]
        self.assertEqual([stop for stop in stops if stop in order], order, stops)
        octaves = app.find("Octaves", "spin button")
        self.spin_reads(semitones, 12, "Semitones")
        self.tab_to("Semitones", "spin button")
        self.tap(XK_DOWN)
        self.spin_reads(semitones, 11, "Semitones")
        self.spin_reads(octaves, 0, "Octaves")
        shot = self.desktop.screenshot("chip-steppers")
        self.assertTrue(os.path.exists(shot), shot)

    def test_the_pattern_editors_steppers_read_as_spin_buttons(self):
        """A Playheads node's pattern editor shows its BPM as the same spin
        button to a screen reader: named, read and stepped. (Its keys are
        those of every spin button; its window is opened through the tree.)"""
        app = self.app
        canvas = harness.template_canvas(app)
        app.press(app.find("Playheads", "push button"))
        node = app.find("Playheads", "panel", within=canvas)
        menu = harness.wait_for("the Playheads node's menu button", lambda: next(
            (b for b in app.find_all("Menu", "push button", within=canvas)
             if harness.within_box(app, b, app.extents(node))), None))
        app.press(menu)
        app.press(harness.open_menu_item(app, "Open Editor…"), modal=True)

        def editor_bpm():
            for window in app.windows():
                if not harness.is_showing(window) or app.find_all("Modular Canvas", within=window):
                    continue
                found = app.find_all("BPM", "spin button", within=window)
                if found:
                    return found[0]
            return None
        bpm = harness.wait_for("the pattern editor's BPM stepper", editor_bpm)
        self.assertIn("focusable", harness.states(bpm), "a keyboard stop")
        start = bpm.queryValue().currentValue
        app.press(bpm, "Increase")
        self.spin_reads(bpm, start + 1, "BPM")
        app.press(bpm, "Decrease")
        self.spin_reads(bpm, start, "BPM")
        shot = self.desktop.screenshot("pattern-editor-stepper")
        self.assertTrue(os.path.exists(shot), shot)

if __name__ == "__main__":
    unittest.main()
