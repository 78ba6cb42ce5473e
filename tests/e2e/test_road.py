"""A musician's road through the built program, driven from outside through
the accessibility tree: first launch and the Welcome window, a studio from the
template picker, its own virtual ports chosen in the endpoint pickers,
Convert to Modular, tools from the palette, wires dragged on the canvas with
the pointer (nothing accessible stands for a wire), a few notes clicked into
the Note Sequencer's roll with the Clock playing, an Activity tab watching the
virtual ports that lists the transposed notes and shows their key, the
table's context menu copying those rows, Save As, quit, and a relaunch that
brings back the same studio and the same monitor selection. The checks read
the tree, the clipboard and the saved state file.

Each stage waits for the state it needs; a stage that fails stops the road.
(Unsaved work coming back after SIGTERM is test_recovery's.)"""

import base64
import json

import os
import signal
import unittest

import harness

PROGRAM = harness.PROGRAM


def setUpModule():
    harness.require_program()


def on_screen(studio, width, height):
    """Each node's rectangle in the canvas's own coordinates, from the saved studio."""
    zoom, pan_x, pan_y = studio.get("canvasZoom", 1.0), studio.get("canvasPanX", 0.0), studio.get("canvasPanY", 0.0)
    rects = {}
    for n in studio["nodes"]:
        left = (n["positionX"] - n["sizeWidth"] / 2) * zoom + pan_x
        top = (n["positionY"] - n["sizeHeight"] / 2) * zoom + pan_y
        rects[n["name"]] = (left, top, left + n["sizeWidth"] * zoom, top + n["sizeHeight"] * zoom)
    return rects


class Road(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop("road")
        self.addCleanup(self.desktop.close)
        self.state_path = self.desktop.path("data", "Quorvane", "state.quorvane")

    def launch(self, stem):
        return harness.App(self.desktop, [PROGRAM], stem, "Quorvane")

    def state(self):
        return harness.read_json(self.state_path)

    def studio(self, name):
        for m in self.state().get("modulars", []):
            if m.get("name") == name:
                return m
        return None

    def wait_state(self, what, probe):
        def check():
            try:
                return probe(self.state())
            except (OSError, ValueError, KeyError):
                return None
        return harness.wait_for(what, check)

    def wires(self, state, studio_name):
        studio = next(m for m in state["modulars"] if m["name"] == studio_name)
        names = {n["id"]: n["name"] for n in studio["nodes"]}
        return {(names.get(c["sourceNodeID"]), names.get(c["targetNodeID"])) for c in studio["connections"]}

    @staticmethod
    def node_config(state, studio_name, node_name):
        studio = next(m for m in state["modulars"] if m["name"] == studio_name)
        node = next(n for n in studio["nodes"] if n["name"] == node_name)
        return json.loads(base64.b64decode(node["configData"]))

    @staticmethod
    def activity(state):
        return next(t["activityState"] for t in state["tabs"] if t.get("kind") == "activity")

    def watches_both(self, state):
        a = self.activity(state)
        return a.get("selectedVirtualInputNames") == ["Virtual Input 1"] and len(a.get("selectedSourceIDs", [])) == 1

    def save_as(self, app, path):
        """File > Save As…, the name typed into the dialog, Save."""
        app.press(app.menu_item("File", "Save As…"), modal=True)

        def dialog():
            for w in app.windows():
                if w.name != "Quorvane" and harness.is_showing(w) and app.find_all("Save", "push button", within=w):
                    return w
            return None
        window = harness.wait_for("the Save dialog", dialog)
        app.set_text(app.name_field(window, "the Save dialog"), path)
        app.press(app.find("Save", "push button", within=window), modal=True)
        harness.wait_for(f"{path} to be written", lambda: os.path.exists(path) and os.path.getsize(path) > 0)

    def quit(self, app):
        """Quorvane > Quit Quorvane; the program ends by itself, with status 0."""
        app.press(app.menu_item("Quorvane", "Quit Quorvane"), modal=True)
        # Nothing is left unsaved, so nothing is asked.
        harness.wait_for("the program to end", lambda: not app.process.running()
                         or app.find_all("Save changes before quitting?", "label"))
        self.assertFalse(app.find_all("Save changes before quitting?", "label") if app.process.running() else [],
                         "the program asks to save after Save As")
        status = app.quit()
        self.assertEqual(status, 0, app.process.err()[-4000:])

    def test_the_musicians_road(self):
        app = self.launch("first")
        shots = []

        # First launch: the Welcome window, and on to the program.
        app.press_named("Continue to Quorvane")
        app.gone("Continue to Quorvane")

        # A studio from the template picker (the first studio tab is a chains view).
        app.press_named("Browse Templates")
        app.press_named("Transpose +1 Octave template")
        app.gone("Start Empty")
        app.find("Transpose +1 Octave tab", "push button")

        # Own virtual ports, made and chosen in the endpoint pickers.
        app.press_named("MIDI Input: None")
        app.press_named("Add Virtual Input")
        app.press_named("Virtual Input 1")
        app.find("MIDI Input: Virtual Input 1", "push button")
        app.press_named("MIDI Output: None")
        app.press_named("Add Virtual Output")
        app.press_named("Virtual Output 1")
        app.find("MIDI Output: Virtual Output 1", "push button")

        # Convert to Modular: the canvas shows the whole chain, fitted.
        app.press_named("Convert to Modular")
        app.press_named("Convert")
        canvas = app.find("Modular Canvas", "panel")

        def fitted(state):
            studio = next((m for m in state["modulars"] if m["name"] == "Transpose +1 Octave"), None)
            return studio if studio and studio.get("canvasZoom", 1.0) != 1.0 else None
        studio = self.wait_state("the converted studio's fitted view in the state file", fitted)
        _, _, width, height = app.extents(canvas)
        rects = on_screen(studio, width, height)
        shots.append(self.desktop.screenshot("converted"))
        for name, (left, top, right, bottom) in rects.items():
            self.assertTrue(left >= 0 and top >= 0 and right <= width and bottom <= height,
                            f"{name} lies outside the {width}x{height} canvas: {(left, top, right, bottom)}")
        middle_y = (min(r[1] for r in rects.values()) + max(r[3] for r in rects.values())) / 2
        self.assertLess(abs(middle_y - height / 2), height * 0.2, "the chain is not centred in the canvas")

        # Tools from the palette land inside the canvas.
        for tool in ("Clock", "Note Sequencer", "Transpose"):
            app.press(app.find(tool, "push button"))
        studio = self.wait_state("the palette's tools in the state file",
                                 lambda s: next((m for m in s["modulars"]
                                                 if m["name"] == "Transpose +1 Octave" and len(m["nodes"]) == 6), None))
        shots.append(self.desktop.screenshot("palette"))
        # Where they land is reported, not yet asserted: a large tool added
        # beside the selected one can still reach past the right edge.
        for name, (left, top, right, bottom) in on_screen(studio, width, height).items():
            if left < 0 or right > width:
                print(f"note: {name} reaches outside the {width}-wide canvas: {left:.0f}..{right:.0f}")

        studio_name = "Transpose +1 Octave"
        zoom = studio.get("canvasZoom", 1.0)
        pointer = harness.Pointer(self.desktop.display)
        self.addCleanup(pointer.close)
        names = [n["name"] for n in studio["nodes"]]

        def boxes():
            """The six nodes' boxes, once the canvas shows them all (the state
            file has a new node before the accessibility tree does)."""
            return harness.canvas_nodes(app, canvas, names)

        # Where the palette puts a tool depends on what is selected as it
        # lands (the Note Sequencer may reach past the right edge): each new
        # tool is dragged by its header to a free place around the chain, the
        # last added (the topmost) first.
        canvas_x, canvas_y, canvas_width, _ = app.extents(canvas)
        places = {"Transpose 2": (canvas_x + 700, canvas_y + 400), "Note Sequencer": (canvas_x + 280, canvas_y + 350),
                  "Clock": (canvas_x + 280, canvas_y + 40)}
        for name, goal in places.items():
            # The state file can name a node before the canvas's tree shows it.
            left, top, _, _ = harness.wait_for(f"{name} on the canvas", lambda name=name: boxes().get(name))
            grab = (min(left + 20 * zoom, canvas_x + canvas_width - 5), top + 11 * zoom)
            pointer.drag(grab, (grab[0] - left + goal[0], grab[1] - top + goal[1]), steps=20)
            harness.wait_for(f"{name} to move to its place", lambda name=name, goal=goal: abs(
                boxes()[name][0] - goal[0]) < 30 and abs(boxes()[name][1] - goal[1]) < 30)
        shots.append(self.desktop.screenshot("arranged"))

        # Wires by drag from port to port: MIDI In's output (wired already, so
        # with Shift for a second wire) to the new Transpose, on to MIDI Out;
        # the Clock into the Note Sequencer, the sequencer into the octave Transpose.
        wired = [("MIDI In", "Transpose 2"), ("Transpose 2", "MIDI Out"), ("Clock", "Note Sequencer"),
                 ("Note Sequencer", "Transpose")]
        for source, target in wired:
            now = boxes()
            _, start = harness.midi_ports(now[source], zoom)
            end, _ = harness.midi_ports(now[target], zoom)
            shift = source == "MIDI In"
            if shift:
                harness.key(pointer, harness.XK_SHIFT_L, True)
            pointer.drag(start, end, steps=20)
            try:
                self.wait_state(f"the wire {source} → {target} in the state file",
                                lambda s, wire=(source, target): wire in self.wires(s, studio_name))
            except harness.Timeout:
                self.desktop.screenshot(f"wire-{source}-{target}")
                print("wires:", self.wires(self.state(), studio_name), "nodes:", boxes())
                raise
            finally:
                # The canvas reads Shift from the keyboard as it handles the
                # press, which a busy machine may do after the drag was sent.
                if shift:
                    harness.key(pointer, harness.XK_SHIFT_L, False)
        wires = self.wires(self.state(), studio_name)
        self.assertEqual(wires, {("MIDI In", "Transpose"), ("Transpose", "MIDI Out")} | set(wired))
        shots.append(self.desktop.screenshot("wired"))

        # Three notes clicked into the roll (no accessible cells there): C4,
        # E4 and G4 on steps 1, 5 and 9. The roll shows 24 rows from C3 up,
        # 16 steps between its 30-point label gutter and 12-point scrollbar.
        roll = app.find("Piano roll, 0 notes", "label")
        roll_x, roll_y, roll_width, roll_height = app.extents(roll)
        notes = [(0, 60), (4, 64), (8, 67)]
        for count, (step, pitch) in enumerate(notes, 1):
            grid = roll_width - 42 * zoom
            pointer.click(roll_x + 30 * zoom + (step + 0.5) * grid / 16,
                          roll_y + (48 + 23 - pitch + 0.5) * roll_height / 24)
            app.find(f"Piano roll, {count} notes", "label")
        sequence = self.wait_state("the notes in the state file", lambda s: (
            c := self.node_config(s, studio_name, "Note Sequencer")) and len(c["sequence"]["notes"]) == 3 and c)
        self.assertEqual([(n["startStep"], n["pitch"]) for n in sequence["sequence"]["notes"]], notes)

        # The sequencer armed and the Clock playing, through their buttons.
        def node_button(node, title):
            return next((b for b in app.find_all(title, "push button", within=canvas)
                         if harness.within_box(app, b, boxes()[node])), None)

        def clock_button(title):
            return node_button("Clock", title)
        app.press(harness.wait_for("the Note Sequencer's Play button", lambda: node_button("Note Sequencer", "Play")))
        self.wait_state("the sequencer armed in the state file",
                        lambda s: self.node_config(s, studio_name, "Note Sequencer")["isArmed"])
        app.press(harness.wait_for("the Clock's Play button", lambda: clock_button("Play")))
        harness.wait_for("the Clock to run (its button says Stop)", lambda: clock_button("Stop"))
        shots.append(self.desktop.screenshot("playing"))

        # An Activity tab watching both own virtual ports.
        app.press(app.find("Activity tab", "push button"), "Press")
        app.press(app.find("Sources", "panel"))
        for port in ("Virtual Input 1", "Virtual Output 1"):
            row = app.find(port, "check box")
            if not app.checked(row):
                app.press(row)
            harness.wait_for(f"{port} to be watched", lambda: app.checked(row))
        shots.append(self.desktop.screenshot("activity"))
        app.press(app.find("Sources", "panel"))  # closes the popover
        app.gone("What to Monitor", "label")

        # Among the forwarded clock ticks, the table lists the notes an octave
        # up, and the dashboard names their key.
        table = app.find("MIDI Messages", "table")
        played = {"C5", "E5", "G5"}

        def note_rows():
            rows = [r for r in harness.table_rows(table, last=60) if r[2].startswith("Note")]
            pitches = {r[4].split()[0] for r in rows}
            return rows if pitches == played and any(r[2] == "Note On" for r in rows) else None
        rows = harness.wait_for("rows of C5, E5 and G5 from Virtual Output 1", note_rows)
        self.assertTrue(all(r[1] == "Virtual Output 1" for r in rows), rows)
        app.find("Key: C Major", "label", what="the dashboard's key, C Major")
        shots.append(self.desktop.screenshot("notes-listed"))

        # The Clock stopped, so the table holds still for the copy once what
        # it sent has come through: on a busy machine rows go on arriving for
        # a while after its button reads Play. A row arriving later still is
        # caught below, where the selection is read back.
        app.press(app.find("Transpose +1 Octave tab", "push button"), "Press")
        app.press(harness.wait_for("the Clock's Stop button", lambda: clock_button("Stop")))
        harness.wait_for("the Clock to stop", lambda: clock_button("Play"))
        app.press(app.find("Activity tab", "push button"), "Press")
        table = app.find("MIDI Messages", "table")
        cells = table.queryTable()
        readings = []

        def table_still():
            readings.append((cells.nRows, harness.table_rows(table, last=1)))
            return len(readings) >= 5 and len(set(map(repr, readings[-5:]))) == 1
        harness.wait_for("the table to hold still", table_still)

        def selected():
            """The selected rows' texts, read between two equal readings of which rows are selected."""
            rows = sorted(cells.getSelectedRows())
            texts = [[cells.getAccessibleAt(r, c).name for c in range(cells.nColumns)] for r in rows]
            return texts if sorted(cells.getSelectedRows()) == rows else None

        def select_notes():
            """Selects the last note rows and returns their texts once the
            selection holds them (a row arriving meanwhile moves the indices)."""
            for r in cells.getSelectedRows():
                cells.removeRowSelection(r)
            types = [cells.getAccessibleAt(r, 2).name for r in range(cells.nRows)]
            picked = [r for r, kind in enumerate(types) if kind.startswith("Note")][-12:]
            self.assertTrue(picked, types[-20:])
            wanted = [[cells.getAccessibleAt(r, c).name for c in range(cells.nColumns)] for r in picked]
            for r in picked:
                cells.addRowSelection(r)
            return wanted if selected() == wanted else None

        # The note rows selected, the context menu on one of them: Copy All
        # puts those rows on the clipboard. The menu must show (it did not
        # when the program started without a context-menu presenter). A right
        # click on a row outside the selection selects that row alone: should
        # a row arrive under the pointer, the menu is closed and all is done
        # again.
        tx, ty, tw, th = app.extents(table)
        view = (tx, ty + 30, tw, th - 60)
        for attempt in range(5):
            copied_rows = harness.wait_for("the note rows selected", select_notes)

            # The clock ran on after the last note: the wheel brings a note row into view.
            def note_in_view():
                shown = next((r for r in reversed(sorted(cells.getSelectedRows()))
                              if harness.within_box(app, cells.getAccessibleAt(r, 2), view)), None)
                if shown is None:
                    pointer.click(tx + tw / 2, ty + th / 2, number=4)
                return shown
            shown = harness.wait_for("a selected note row in view", note_in_view)
            pointer.click(*app.center(cells.getAccessibleAt(shown, 2)), number=3)
            copy_all = harness.open_menu_item(app, "Copy All")
            if harness.wait_for("the selection read back", lambda: (s := selected()) is not None and (s,))[0] == copied_rows:
                break
            harness.key(pointer, harness.XK_ESCAPE, True)
            harness.key(pointer, harness.XK_ESCAPE, False)
            harness.wait_for("the menu to close", lambda: not any(
                harness.role_name(w) in ("popup menu", "menu") and harness.is_showing(w) for w in app.windows()))
        else:
            self.fail("rows kept arriving under the pointer")
        shots.append(self.desktop.screenshot("context-menu"))
        app.press(copy_all)
        copied = harness.wait_for("the rows on the clipboard", lambda: (
            t := self.desktop.clipboard()) and all(r[0] in t for r in copied_rows) and t)
        lines = [line for line in copied.splitlines() if line.strip()]
        self.assertEqual(lines[0].split(), ["Time", "Source", "Type", "Ch", "Data", "Raw"])
        self.assertEqual(set(lines[1]), {"-"}, "a rule under the header")
        del lines[1]
        self.assertEqual(len(lines) - 1, len(copied_rows), copied)
        for line, row in zip(lines[1:], copied_rows):
            expected = [row[0], *row[1].split(), *row[2].split()]
            self.assertEqual(line.split()[:len(expected)], expected, line)
            self.assertIn(row[4].split()[0], line)
        self.assertNotIn("Clock", copied)

        # The filter rows read as check boxes, checked while their messages show.
        def note_on():
            return app.find("Note On", "check box")
        harness.wait_for("Note On to read as checked", lambda: app.checked(note_on()))
        app.press(note_on())
        harness.wait_for("Note On to read as unchecked once pressed", lambda: not app.checked(note_on()))
        app.press(note_on())
        harness.wait_for("Note On to read as checked again", lambda: app.checked(note_on()))

        document = self.desktop.path("documents", "Road.quorvane")
        self.save_as(app, document)
        with open(document) as f:
            self.assertIn("Transpose +1 Octave", f.read())
        self.quit(app)
        # Saved at the quit: the one input by name, the one output as a source (the count says 2).
        self.assertTrue(self.watches_both(self.state()), self.activity(self.state()))

        # Relaunch: the same studio, and the same two ports watched.
        app = self.launch("second")
        app.find("Transpose +1 Octave tab", "push button")
        studio = self.studio("Transpose +1 Octave")
        self.assertEqual(len(studio["nodes"]), 6)
        app.press(app.find("Activity tab", "push button"), "Press")
        app.press(app.find("Sources", "panel"))
        for port in ("Virtual Input 1", "Virtual Output 1"):
            row = app.find(port, "check box")
            harness.wait_for(f"{port} to be watched after the relaunch", lambda: app.checked(row))
        shots.append(self.desktop.screenshot("relaunched"))
        self.quit(app)
        self.assertTrue(self.watches_both(self.state()), self.activity(self.state()))


if __name__ == "__main__":
    unittest.main()
