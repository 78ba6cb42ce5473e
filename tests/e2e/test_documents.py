"""Documents the program writes are documents it opens: a name typed into the
save panel without ".quorvane" (Save As from the menu, Ctrl+S of a new
document from the keyboard) is saved with it, the title names it, and a
later launch hands it to the running program, which opens it. The Open
panel lists Quorvane documents first and all files after them."""

import os
import signal
import unittest

import harness

PROGRAM = harness.PROGRAM

DESKTOP = None


def setUpModule():
    harness.require_program()
    global DESKTOP
    # One desktop for the module: the accessibility tree is read from one bus.
    DESKTOP = harness.Desktop("documents")


def tearDownModule():
    if DESKTOP:
        DESKTOP.close()


class Documents(unittest.TestCase):
    def setUp(self):
        name = self.id().rsplit(".", 1)[-1][5:25]
        self.env = harness.user_env(DESKTOP, name)
        self.name = name
        self.addCleanup(harness.stop_helpers_of, self.env["XDG_RUNTIME_DIR"])
        self.docs = self.env["XDG_DOCUMENTS_DIR"]
        self.app = harness.App(DESKTOP, [PROGRAM], name, "Quorvane", self.env)
        self.addCleanup(self.app.process.stop)
        self.keys = harness.Pointer(DESKTOP.display)
        self.addCleanup(self.keys.close)
        self.app.press_named("Continue to Quorvane")
        self.app.gone("Continue to Quorvane")

    def main_window(self):
        bar = self.app.find(role="menu bar", what="the main window's menu bar")
        return next(w for w in self.app.windows() if bar in list(harness.walk(w)))

    def titled(self, title):
        return harness.wait_for(f"the main window titled {title!r}",
                                lambda: self.main_window().name == title or None)

    def panel(self, button):
        """The file panel showing a `button` push button."""
        def probe():
            for w in self.app.windows():
                if w.name != "Quorvane" and harness.is_showing(w) and \
                        self.app.find_all(button, "push button", within=w):
                    return w
            return None
        return harness.wait_for(f"a file panel with {button!r}", probe)

    def test_a_name_typed_without_the_extension_is_saved_with_it_and_opens(self):
        app = self.app
        # Save As from the menu: "road1" typed, Save pressed.
        app.press(app.menu_item("File", "Save As…"), modal=True)
        window = self.panel("Save")
        typed = os.path.join(self.docs, "road1")
        app.set_text(app.name_field(window, "the Save panel"), typed)
        app.press(app.find("Save", "push button", within=window), modal=True)
        road1 = typed + ".quorvane"
        harness.wait_for(f"{road1} to be written", lambda: os.path.exists(road1) and os.path.getsize(road1) > 0)
        self.assertFalse(os.path.exists(typed), "the file was written without its extension")
        self.titled("road1 \u2014 Quorvane")

        # A new document, then Ctrl+S from the keyboard: the same panel, Return.
        app.press(app.menu_item("File", "New…"), modal=True)
        self.titled("Quorvane")
        harness.wait_for("the main window to have the keyboard", lambda: harness.has_keyboard(self.main_window()))
        harness.chord(self.keys, harness.XK_CONTROL_L, ord("s"))
        window = self.panel("Save")
        field = app.name_field(window, "the Save panel")
        typed = os.path.join(self.docs, "road2")
        app.set_text(field, typed)
        harness.wait_for("the name field to have the keyboard", lambda: harness.focused_within(window) == field)
        harness.chord(self.keys, harness.XK_RETURN)
        road2 = typed + ".quorvane"
        harness.wait_for(f"{road2} to be written", lambda: os.path.exists(road2) and os.path.getsize(road2) > 0)
        self.assertFalse(os.path.exists(typed), "the file was written without its extension")
        self.titled("road2 \u2014 Quorvane")
        DESKTOP.screenshot("saved-road2")

        # Handed over by a second launch: that one ends, this one opens it.
        second = DESKTOP.start([PROGRAM, road1], f"{self.name}-second", self.env)
        self.assertEqual(second.wait(), 0, second.err()[-4000:])
        self.titled("road1 \u2014 Quorvane")
        self.assertFalse(app.find_all(" could not be opened", "label", contains=True))

    def test_the_open_panel_lists_documents_first_and_all_files_after(self):
        app = self.app
        app.press(app.menu_item("File", "Open…"), modal=True)
        window = self.panel("Open")

        def types():
            # The file-type box lists patterns such as "All Files (*)"; the
            # folder box above it lists folders.
            for box in app.find_all(role="combo box", within=window):
                found = [item.name for item in harness.walk(box) if harness.role_name(item) == "list item"]
                if any("(*" in name for name in found):
                    return found
            return None
        listed = harness.wait_for("the panel's file types listed", types)
        DESKTOP.screenshot("open-panel")
        self.assertEqual(listed[:2], ["Quorvane Document (*.quorvane)", "All Files (*)"], listed)
        app.press(app.find("Cancel", "push button", within=window))
        app.process.signal(signal.SIGTERM)
        app.quit()


if __name__ == "__main__":
    unittest.main()
