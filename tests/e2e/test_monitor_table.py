"""The Activity table as its users read it, driven from outside through the
accessibility tree: a program plays notes into the built-in MIDI server (the
benchmark feeder, a virtual source "Feeder"), the Activity tab watching every
source lists them. The checks: every column header shows whole within the
table, with the detail pane closed and open; the dashboard names each note
with the octave the table gives it (middle C, 60, is C4 in both); and after
scrolling up, the scroll-to-bottom button counts the messages that came
since. Screenshots of the table with the detail pane closed and open."""

import json
import os
import re
import unittest

import harness

PROGRAM = harness.PROGRAM
FEEDER = os.environ.get("QUORVANE_E2E_FEEDER", "")
COLUMNS = ["Time", "Source", "Type", "Ch", "Data", "Raw"]


def setUpModule():
    harness.require_program()
    if not FEEDER or not os.access(FEEDER, os.X_OK):
        raise unittest.SkipTest("QUORVANE_E2E_FEEDER names no feeder (MidiDaemon_bench)")


class MonitorTable(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop("monitor-table")
        self.addCleanup(self.desktop.close)
        document = self.desktop.path("documents", "activity.quorvane")
        with open(document, "w") as f:
            json.dump({"version": 1, "modulars": [], "tabs": [{"kind": "activity", "title": "Activity"}],
                       "selectedTabIndex": 0}, f)
        self.app = harness.App(self.desktop, [PROGRAM, document], "app", "Quorvane")
        # First launch: the Welcome window, and on to the program.
        self.app.press_named("Continue to Quorvane")
        self.app.gone("Continue to Quorvane")
        self.table = self.app.find("MIDI Messages", "table")
        # Notes 60 to 71 in pairs, on and off, 40 messages a second, for as long as the test runs.
        self.feeder = self.desktop.start([FEEDER, "--benchmark_filter=FeedRunningServer"], "feeder",
                                         {"QUORVANE_FEED_SECONDS": "300", "QUORVANE_FEED_RATE": "40"})
        self.addCleanup(self.feeder.stop)

    def rows(self, last=None):
        return harness.table_rows(self.table, last)

    def headers(self):
        t = self.table.queryTable()
        return [t.getColumnHeader(c) for c in range(t.nColumns)]

    def check_headers(self, when):
        """Every header is named, wide enough for its title, and lies within the table."""
        headers = self.headers()
        self.assertEqual([h.name for h in headers], COLUMNS, when)
        tx, _, tw, _ = self.app.extents(self.table)
        for header in headers:
            x, _, width, _ = self.app.extents(header)
            # A 13-point title with the cell's insets needs at least this much.
            self.assertGreaterEqual(width, 8 * len(header.name) + 8, f"{when}: the {header.name} header is {width} wide")
            self.assertGreaterEqual(x, tx, f"{when}: the {header.name} header starts left of the table")
            self.assertLessEqual(x + width, tx + tw, f"{when}: the {header.name} header reaches past the table")

    def test_headers_note_names_and_the_scroll_count(self):
        app = self.app
        rows = harness.wait_for("the feeder's notes in the table", lambda: (
            r := [row for row in self.rows(last=40) if row[1] == "Feeder" and row[2].startswith("Note")]) and r)
        self.desktop.screenshot("detail-closed")
        harness.expect("the headers within the table", lambda: self.check_headers("detail pane closed"))

        # The Time column shows its whole time stamp: the cell is wider than its text needs.
        def time_column():
            cell = self.table.queryTable().getAccessibleAt(self.table.queryTable().nRows - 1, 0)
            self.assertRegex(cell.name, r"^\d\d:\d\d:\d\d\.\d\d\d$")
            _, _, width, _ = app.extents(cell)
            self.assertGreaterEqual(width, 8 * len(cell.name) + 6, f"the Time column clips {cell.name!r}")
        harness.expect("the Time column to show a whole time stamp", time_column)

        # The dashboard names the octave the table gives: "C4" there is "Note: C 4" here.
        def agreeing():
            table_octaves = {}
            for row in self.rows(last=60):
                m = re.match(r"^([A-G]#?)(-?\d+)\b", row[4])
                if row[1] == "Feeder" and m:
                    table_octaves.setdefault(m.group(1), set()).add(m.group(2))
            chips = [c for c in app.find_all(role="label", contains=True, name="Note: ")]
            read = {}
            for chip in chips:
                m = re.match(r"^Note: ([A-G]#?) ([-\d,]+)$", chip.name)
                if m:
                    read[m.group(1)] = set(m.group(2).split(","))
            shared = [n for n in read if n in table_octaves]
            return (read, table_octaves) if shared and all(read[n] <= table_octaves[n] for n in shared) else None
        read, table_octaves = harness.wait_for("dashboard chips naming the table's octaves", agreeing)
        self.assertTrue(all(octaves == {"4"} for octaves in read.values()), (read, table_octaves))

        # A row selected: the detail pane opens beside the table, which still shows every column.
        cells = self.table.queryTable()
        _, _, wide, _ = app.extents(self.table)
        row = cells.nRows - 1  # rows arrive meanwhile: the one selected is kept
        cells.addRowSelection(row)
        harness.wait_for("the detail pane beside a narrower table", lambda: app.extents(self.table)[2] < wide - 100)
        harness.expect("the headers within the narrower table", lambda: self.check_headers("detail pane open"))
        self.desktop.screenshot("detail-open")
        cells.removeRowSelection(row)

        # Scrolled up, the table holds still and the button counts what came since.
        pointer = harness.Pointer(self.desktop.display)
        self.addCleanup(pointer.close)
        tx, ty, tw, th = app.extents(self.table)
        for _ in range(10):
            pointer.click(tx + tw // 2, ty + th // 2, number=4)

        def counted():
            buttons = app.find_all(role="push button", contains=True, name="new messages, scroll to bottom")
            if not buttons:
                pointer.click(tx + tw // 2, ty + th // 2, number=4)
                return None
            m = re.match(r"^(\d+) new messages", buttons[0].name)
            return buttons[0] if m and int(m.group(1)) >= 3 else None
        button = harness.wait_for("the scroll-to-bottom button with a count", counted)
        self.desktop.screenshot("scrolled-up")
        app.press(button)
        # Its count goes on rising until the press is handled: gone by any count.
        harness.wait_for("the scroll-to-bottom button to go", lambda: not app.find_all(
            role="push button", contains=True, name="new messages, scroll to bottom"))


if __name__ == "__main__":
    unittest.main()
