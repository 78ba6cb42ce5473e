"""The menu bar through the accessibility tree: its menus open, "About
Quorvane" shows the About window, and the program quits on SIGTERM."""

import signal
import unittest

import harness

PROGRAM = harness.PROGRAM


def setUpModule():
    harness.require_program()


class MenuBar(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop("menubar")
        self.addCleanup(self.desktop.close)

    def test_the_menus_open_and_about_shows_its_window(self):
        app = harness.App(self.desktop, [PROGRAM], "quorvane", "quorvane")
        window = app.find("Quorvane", "frame")
        bar = app.find(role="menu bar", within=window)
        titles = [m.name for m in harness.children(bar)]
        for title in ("Quorvane", "File", "Edit", "Window"):
            self.assertIn(title, titles)

        # A menu opens on its title's ShowMenu, and its items show.
        app.menu_item("File", "Save As…")
        app.press(app.menu_item("Quorvane", "About Quorvane"))
        about = harness.wait_for("the About window", lambda: next(
            (w for w in app.windows() if w.name == "About Quorvane" and harness.is_showing(w)), None))
        # Its text names the program and this version.
        harness.expect("the About window to name the version", lambda: self.assertIn(
            "Version", " ".join(a.name for a in app.find_all(role="label", within=about))))
        self.desktop.screenshot("about")

        app.process.signal(signal.SIGTERM)
        status = app.quit()
        self.assertEqual(status, 0, app.process.err()[-4000:])


if __name__ == "__main__":
    unittest.main()
