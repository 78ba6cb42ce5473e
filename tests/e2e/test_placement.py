"""Tools added from the palette to a studio whose view fills up: each new node
lands in view, and so do the nodes worked on as it was added (the one
selected, the one whose settings were last changed) and, while the view can
zoom out for them, every tool added before; none ends under the palette or
past the canvas's edges."""

import unittest

import harness

PROGRAM = harness.PROGRAM

# Large tools first, so the view is full after a few.
TOOLS = ("Playheads", "Note Sequencer", "Keystroke", "CC Sequencer", "Looper", "Playheads", "Keystroke", "Note Sequencer")
# A musician's studio growing tool by tool, the sequencer set up as it comes.
GROWING = ("Clock", "Note Sequencer", "Note Map", "Playheads", "Looper", "Microtonal", "CC Sequencer",
           "MIDI Generator")


DESKTOP = None


def setUpModule():
    harness.require_program()
    global DESKTOP
    # One desktop for the module: the accessibility tree is read from one bus.
    DESKTOP = harness.Desktop("placement")


def tearDownModule():
    if DESKTOP:
        DESKTOP.close()


class Placement(unittest.TestCase):
    def setUp(self):
        self.desktop = DESKTOP
        name = self.id().rsplit(".", 1)[-1][5:25]
        env = harness.user_env(DESKTOP, name)
        self.addCleanup(harness.stop_helpers_of, env["XDG_RUNTIME_DIR"])
        app = self.app = harness.App(DESKTOP, [PROGRAM], name, "Quorvane", env)
        self.addCleanup(app.process.stop)
        self.canvas = harness.template_canvas(app)
        canvas_x, canvas_y, canvas_width, canvas_height = app.extents(self.canvas)
        # The palette lies over the canvas's left part.
        self.search = app.find("Search tools", "text")
        self.palette = self.search.parent.parent.parent
        palette_x, _, palette_width, _ = app.extents(self.palette)
        self.left = palette_x + palette_width
        self.right, self.top, self.bottom = canvas_x + canvas_width, canvas_y, canvas_y + canvas_height

    def in_view(self, box):
        x, y, width, height = box
        return (x >= self.left - 1 and y >= self.top - 1 and x + width <= self.right + 1
                and y + height <= self.bottom + 1)

    def add(self, tool):
        """Adds the tool from the palette; the new node's name."""
        app = self.app
        before = harness.canvas_nodes(app, self.canvas)
        # Found by name, as the palette's list is longer than it shows.
        app.set_text(self.search, tool.split()[0])
        app.press(app.find(tool, "push button", within=self.palette))
        return harness.wait_for(f"the {tool} node", lambda: next(
            (name for name in harness.canvas_nodes(self.app, self.canvas) if name not in before), None))

    def expect_shown(self, step, names):
        def shown():
            boxes = harness.canvas_nodes(self.app, self.canvas)
            return all(name in boxes and self.in_view(boxes[name]) for name in names)
        try:
            harness.wait_for(f"{names} in view", shown)
        except harness.Timeout:
            self.desktop.screenshot(f"step-{step}")
            self.fail(f"at step {step}, of {names}: {harness.canvas_nodes(self.app, self.canvas)} outside "
                      f"{self.left}..{self.right} x {self.top}..{self.bottom}")

    def test_the_selected_node_stays_in_view_with_the_new_one(self):
        selected = None
        for step, tool in enumerate(TOOLS):
            new = self.add(tool)
            self.expect_shown(step, [new] + ([selected] if selected else []))
            # The node just added is the selected one as the next is added.
            selected = new
        self.desktop.screenshot("full")

    def test_the_node_last_set_up_stays_in_view_as_the_studio_grows(self):
        app = self.app
        selected = edited = None
        for step, tool in enumerate(GROWING):
            new = self.add(tool)
            self.expect_shown(step, [new] + [name for name in (selected, edited) if name])
            selected = new
            if tool == "Note Sequencer":
                # One step shorter from its Length stepper: a setting changed.
                node = app.find(new, "panel", within=self.canvas)
                length = harness.wait_for("the sequencer's Length stepper", lambda: next(
                    (c for c in app.find_all("Length", within=self.canvas)
                     if harness.within_box(app, c, app.extents(node))), None))
                app.press(length, "Decrease")
                harness.wait_for("the length of 15 steps", lambda: length.queryValue().currentValue == 15)
                edited = new
        self.desktop.screenshot("grown")

    def test_every_earlier_tool_stays_in_view_as_the_studio_grows(self):
        # The whole studio fits at the canvas's smallest zoom: nothing built
        # so far may slide off as the view makes room for the new tool.
        shown = list(harness.canvas_nodes(self.app, self.canvas, {"MIDI In", "MIDI Out"}))
        for step, tool in enumerate(GROWING):
            shown.append(self.add(tool))
            self.expect_shown(step, shown)
        self.desktop.screenshot("all-in-view")


if __name__ == "__main__":
    unittest.main()


class Popovers(unittest.TestCase):
    def test_the_convert_confirmation_hangs_inside_the_main_window(self):
        """Convert to Modular sits at the toolbar's top right: its confirmation
        opens below it and slides left, inside the main window, rather than
        over the desktop above and beside it."""
        name = "convert_popover"
        env = harness.user_env(DESKTOP, name)
        self.addCleanup(harness.stop_helpers_of, env["XDG_RUNTIME_DIR"])
        app = harness.App(DESKTOP, [PROGRAM], name, "Quorvane", env)
        self.addCleanup(app.process.stop)
        app.press_named("Continue to Quorvane")
        app.gone("Continue to Quorvane")
        app.press_named("Browse Templates")
        app.press_named("Transpose +1 Octave template")
        app.gone("Start Empty")
        button = app.press_named("Convert to Modular")
        convert = app.find("Convert", "push button")

        def window_of(acc):
            return next((w for w in app.windows() if acc in list(harness.walk(w))), None)
        bar = app.find(role="menu bar", what="the main window's menu bar")
        main = harness.wait_for("the main window", lambda: window_of(bar))
        popover = harness.wait_for("the confirmation's window", lambda: window_of(convert))
        DESKTOP.screenshot("convert-confirmation")
        mx, my, mw, mh = app.extents(main)
        px, py, pw, ph = app.extents(popover)
        _, by, _, bh = app.extents(button)
        self.assertTrue(mx <= px and my <= py and px + pw <= mx + mw and py + ph <= my + mh,
                        f"the confirmation {px},{py} {pw}x{ph} outside the main window {mx},{my} {mw}x{mh}")
        self.assertGreaterEqual(py, by + bh, "the confirmation opens below its button")
