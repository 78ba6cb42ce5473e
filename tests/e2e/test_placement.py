"""Tools added from the palette to a studio whose view fills up: each new node
lands in view, and so does the node selected as it was added (the one just
worked on); neither ends under the palette or past the canvas's edges."""

import unittest

import harness

PROGRAM = harness.PROGRAM

# Large tools first, so the view is full after a few.
TOOLS = ("Playheads", "Note Sequencer", "Keystroke", "CC Sequencer", "Looper", "Playheads", "Keystroke", "Note Sequencer")


def setUpModule():
    harness.require_program()


class Placement(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop("placement")
        self.addCleanup(self.desktop.close)

    def test_the_selected_node_stays_in_view_with_the_new_one(self):
        app = harness.App(self.desktop, [PROGRAM], "quorvane", "Quorvane")
        app.press_named("Continue to Quorvane")
        app.gone("Continue to Quorvane")
        app.press_named("Browse Templates")
        app.press_named("Transpose +1 Octave template")
        app.gone("Start Empty")
        app.press_named("Convert to Modular")
        app.press_named("Convert")
        canvas = app.find("Modular Canvas", "panel")
        canvas_x, canvas_y, canvas_width, canvas_height = app.extents(canvas)
        # The palette lies over the canvas's left part.
        search = app.find("Search tools", "text")
        palette = search.parent.parent.parent
        palette_x, _, palette_width, _ = app.extents(palette)
        left = palette_x + palette_width
        right, top, bottom = canvas_x + canvas_width, canvas_y, canvas_y + canvas_height

        def in_view(box):
            x, y, width, height = box
            return x >= left - 1 and y >= top - 1 and x + width <= right + 1 and y + height <= bottom + 1

        selected = None
        for step, tool in enumerate(TOOLS):
            before = harness.canvas_nodes(app, canvas)
            # Found by name, as the palette's list is longer than it shows.
            app.set_text(search, tool.split()[0])
            app.press(app.find(tool, "push button", within=palette))
            new = harness.wait_for(f"the {tool} node", lambda: next(
                (name for name in harness.canvas_nodes(app, canvas) if name not in before), None))

            def both_shown():
                boxes = harness.canvas_nodes(app, canvas)
                return new in boxes and in_view(boxes[new]) and (selected is None or in_view(boxes[selected]))
            try:
                harness.wait_for(f"{new} and {selected} in view", both_shown)
            except harness.Timeout:
                self.desktop.screenshot(f"step-{step}")
                self.fail(f"after adding {tool}: {harness.canvas_nodes(app, canvas)} outside "
                          f"{left}..{right} x {top}..{bottom}")
            # The node just added is the selected one as the next is added.
            selected = new
        self.desktop.screenshot("full")


if __name__ == "__main__":
    unittest.main()
