"""The Activity tab as a reader uses it while traffic runs, driven from
outside through the accessibility tree: a program plays notes into the
built-in MIDI server (the benchmark feeder, a virtual source "Feeder"), fast
enough that the tab's 1,000-row history turns over within seconds. A message
the reader picked stays: the table holds still under it, the detail pane keeps
showing it, and the scroll-to-bottom button counts what came since and brings
the newest rows back. Once the notes stop, the empty dashboard says that no
keys are held, not that nothing was played, above a table full of rows."""

import json
import os
import re
import unittest

import harness

PROGRAM = harness.PROGRAM
FEEDER = os.environ.get("QUORVANE_E2E_FEEDER", "")
DESKTOP = None


def setUpModule():
    harness.require_program()
    if not FEEDER or not os.access(FEEDER, os.X_OK):
        raise unittest.SkipTest("QUORVANE_E2E_FEEDER names no feeder (MidiDaemon_bench)")
    global DESKTOP
    # One desktop for the module: the accessibility tree is read from one bus.
    DESKTOP = harness.Desktop("reading")


def tearDownModule():
    if DESKTOP:
        DESKTOP.close()


def scroll_button(app):
    """The scroll-to-bottom button and the count it carries, or (None, 0)."""
    buttons = app.find_all(role="push button", contains=True, name="new messages, scroll to bottom")
    m = re.match(r"^(\d+) new messages", buttons[0].name) if buttons else None
    return (buttons[0], int(m.group(1))) if m else (None, 0)


class Reading(unittest.TestCase):
    def setUp(self):
        self.desktop = DESKTOP
        # Short: the MIDI server's socket paths live under the user's runtime folder.
        name = self.id().rsplit(".", 1)[-1][5:13]
        env = harness.user_env(DESKTOP, name)
        self.addCleanup(harness.stop_helpers_of, env["XDG_RUNTIME_DIR"])
        document = os.path.join(env["XDG_DOCUMENTS_DIR"], "activity.quorvane")
        with open(document, "w") as f:
            json.dump({"version": 1, "modulars": [], "tabs": [{"kind": "activity", "title": "Activity"}],
                       "selectedTabIndex": 0}, f)
        self.app = harness.App(DESKTOP, [PROGRAM, document], name, "Quorvane", env)
        self.addCleanup(self.app.process.stop)
        self.app.press_named("Continue to Quorvane")
        self.app.gone("Continue to Quorvane")
        self.table = self.app.find("MIDI Messages", "table")
        # Notes 60 to 71 in pairs, on and off, 250 messages a second, until stopped.
        self.feeder = DESKTOP.start([FEEDER, "--benchmark_filter=FeedRunningServer"], f"{name}-feeder",
                                    {**env, "QUORVANE_FEED_SECONDS": "300", "QUORVANE_FEED_RATE": "250"})
        self.addCleanup(self.feeder.stop)

    def test_a_picked_message_stays_and_the_empty_dashboard_says_what_it_lacks(self):
        app = self.app
        cells = self.table.queryTable()
        harness.wait_for("the feeder's rows", lambda: cells.nRows > 100)

        def texts(row):
            return [cells.getAccessibleAt(row, c).name for c in range(cells.nColumns)]

        def pick():
            """A row in view picked; its row and texts once the selection holds it."""
            tx, ty, tw, th = app.extents(self.table)
            for r in cells.getSelectedRows():
                cells.removeRowSelection(r)
            rows = cells.nRows
            shown = [r for r in range(max(0, rows - 40), rows)
                     if harness.within_box(app, cells.getAccessibleAt(r, 0), (tx, ty + 30, tw, th - 60))]
            if not shown:
                return None
            row = shown[len(shown) // 2]
            wanted = texts(row)
            cells.addRowSelection(row)
            picked = sorted(cells.getSelectedRows())
            if len(picked) != 1 or texts(picked[0]) != wanted:
                return None
            # Rows may have come between reading the row and picking it (a
            # click cannot fall between the two): picked out of view, again.
            shown_now = harness.within_box(app, cells.getAccessibleAt(picked[0], 0), (tx, ty + 30, tw, th - 60))
            return (picked[0], wanted) if shown_now else None
        row, picked_texts = harness.wait_for("a row picked", pick)
        stamp = picked_texts[0]
        app.find(stamp, "label", what=f"the detail pane showing the message of {stamp}")
        # Where it is within the table: a notice band may open above the table.
        y = app.extents(cells.getAccessibleAt(row, 0))[1] - app.extents(self.table)[1]

        # Well over the history's 1,000 rows come after it: the button counts them.
        button, _ = harness.wait_for("more than the history holds counted on the button",
                                     lambda: (b := scroll_button(app))[1] > 1500 and b)
        self.desktop.screenshot("picked-held")
        selected = sorted(cells.getSelectedRows())
        self.assertEqual(len(selected), 1)
        self.assertEqual(texts(selected[0]), picked_texts, "the picked message is still the one selected")
        cell = cells.getAccessibleAt(selected[0], 0)
        self.assertTrue(harness.is_showing(cell), "the picked row is in view")
        self.assertEqual(app.extents(cell)[1] - app.extents(self.table)[1], y,
                         "the picked row stays where the reader saw it")
        self.assertTrue(app.find_all(stamp, "label"), "the detail pane still shows the picked message")

        # The button brings the newest rows; the pane keeps the message it shows.
        app.press(button)
        harness.wait_for("the table to follow again", lambda: scroll_button(app)[0] is None)
        harness.wait_for("the newest rows in view", lambda: harness.is_showing(
            cells.getAccessibleAt(cells.nRows - 1, 0)))
        self.assertTrue(app.find_all(stamp, "label"), "the detail pane keeps its message after the jump")

        # The notes stop and their keys age out of the dashboard; the table keeps its rows.
        self.feeder.stop()
        app.find("No keys held", "label", what="the empty dashboard saying no keys are held")
        self.assertGreater(cells.nRows, 100)
        self.assertFalse(app.find_all("Play your instrument to see MIDI data", "label"))
        self.desktop.screenshot("no-keys-held")


if __name__ == "__main__":
    unittest.main()
