"""What goes wrong is said, and nothing is lost: a document that does not
read is named in a notice whichever way it is opened (given to the program,
File > Open, New Tab > Import Studio); an autosave that cannot be written is
said, and the launch after a kill claims only what the autosave holds; a save
through a link updates the file it points to; unreadable autosaves are all
kept; a script that hoards memory through the host stays within its cap and
SIGTERM still ends the program at once. The checks read the accessibility
tree, the files on disk and the process's memory."""

import base64
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

import harness

PROGRAM = harness.PROGRAM
NOTICE = "Quorvane Notice"


DESKTOP = None


def setUpModule():
    harness.require_program()
    global DESKTOP
    # One desktop for the module: the accessibility tree is read from one bus.
    DESKTOP = harness.Desktop("failures")


def tearDownModule():
    if DESKTOP:
        DESKTOP.close()


class User:
    """A user of the desktop with folders of their own: home, settings, data,
    runtime and documents, so each test starts as a first launch."""

    def __init__(self, name):
        self.name = name
        self.root = DESKTOP.path("users", name)
        for sub in ("home", "config", "data", "cache", "runtime", "documents"):
            os.makedirs(self.path(sub), mode=0o700, exist_ok=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self):
        return {"HOME": self.path("home"), "XDG_CONFIG_HOME": self.path("config"),
                "XDG_DATA_HOME": self.path("data"), "XDG_CACHE_HOME": self.path("cache"),
                "XDG_RUNTIME_DIR": self.path("runtime"), "XDG_DOCUMENTS_DIR": self.path("documents")}

    def launch(self, stem, *arguments):
        return harness.App(DESKTOP, [PROGRAM, *arguments], f"{self.name}-{stem}", "Quorvane", self.env())

    def stop_helpers(self):
        harness.stop_helpers_of(self.path("runtime"))


class Failures(unittest.TestCase):
    def setUp(self):
        self.user = User(self.id().rsplit(".", 1)[-1][5:25])
        self.addCleanup(self.user.stop_helpers)
        self.state_path = self.user.path("data", "Quorvane", "state.quorvane")
        self.settings_path = self.user.path("config", "quorvane", "standard.json")

    def launch(self, stem, *arguments):
        return self.user.launch(stem, *arguments)

    def welcome(self, app):
        app.press_named("Continue to Quorvane")
        app.gone("Continue to Quorvane")

    def settings(self, **values):
        """Writes settings before a launch, on top of what is there."""
        os.makedirs(os.path.dirname(self.settings_path), mode=0o700, exist_ok=True)
        current = {}
        if os.path.exists(self.settings_path):
            current = harness.read_json(self.settings_path)
        current.update(values)
        with open(self.settings_path, "w") as f:
            json.dump(current, f)

    def notice(self, app, text, shot=None):
        """The notice whose text holds `text`, then closed with OK."""
        label = app.find(text, "label", contains=True, what=f"a notice saying {text!r}")
        window = next(w for w in app.windows() if label in list(harness.walk(w)))
        said = label.name
        if shot:
            DESKTOP.screenshot(shot)
        app.press(app.find("OK", "push button", within=window))
        harness.wait_for("the notice to close", lambda: not app.find_all(said, "label"))
        return said

    def end_with(self, app, number):
        app.process.signal(number)
        harness.wait_for("the program to end", lambda: not app.process.running())
        app.process.stop()

    def open_dialog(self, app, button):
        def dialog():
            for w in app.windows():
                if w.name not in ("Quorvane", NOTICE) and harness.is_showing(w) and \
                        app.find_all(button, "push button", within=w):
                    return w
            return None
        return harness.wait_for(f"a dialog with {button!r}", dialog)

    def choose_file(self, app, path):
        window = self.open_dialog(app, "Open")
        app.set_text(app.name_field(window, "the Open dialog"), path)
        app.press(app.find("Open", "push button", within=window), modal=True)

    # --- 1 -----------------------------------------------------------------------------------------------
    def test_a_document_that_does_not_read_is_said_each_way_it_is_opened(self):
        docs = self.user.path("documents")
        hostile = {
            "truncated.quorvane": b'{"version": 1, "modulars": [{"id": ',
            "array.quorvane": b"[1, 2, 3]",
            "empty.quorvane": b"",
            "nul.quorvane": b'{"version": 1,\0 "modulars": []}',
            "utf16.quorvane": '{"version": 1, "modulars": []}'.encode("utf-16"),
            "huge-number.quorvane": b'{"version": 1e400, "modulars": []}',
        }
        for name, data in hostile.items():
            with open(os.path.join(docs, name), "wb") as f:
                f.write(data)
        before = {name: data for name, data in hostile.items()}

        # Given to the program.
        path = os.path.join(docs, "truncated.quorvane")
        app = self.launch("given", path)
        self.welcome(app)
        said = self.notice(app, f"The document {path} could not be opened: ", "document-notice")
        self.assertIn("not valid JSON", said)
        app.find("Studio 1 tab", "push button")  # the session as it was

        # File > Open, for each of the others.
        for name in ("array.quorvane", "empty.quorvane", "nul.quorvane", "utf16.quorvane", "huge-number.quorvane"):
            path = os.path.join(docs, name)
            app.press(app.menu_item("File", "Open…"), modal=True)
            self.choose_file(app, path)
            self.notice(app, f"The document {path} could not be opened: ")

        # New Tab > Import Studio, a patch with a node of an unknown kind and one that does not read.
        patch = os.path.join(docs, "bass.qvpatch")
        with open(patch, "w") as f:
            json.dump({"version": 1, "modulars": [{
                "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "Bass",
                "nodes": [
                    {"id": "11111111-1111-1111-1111-111111111111", "toolType": "MidiIn", "name": "In",
                     "isEnabled": True, "positionX": 100, "positionY": 100, "sizeWidth": 160, "sizeHeight": 80},
                    {"id": "22222222-2222-2222-2222-222222222222", "toolType": "FutureTool", "name": "Later",
                     "isEnabled": True, "positionX": 300, "positionY": 100, "sizeWidth": 160, "sizeHeight": 80}],
                "connections": []}]}, f)
        for path, text in ((os.path.join(docs, "array.quorvane"), " could not be imported: "),
                           (patch, " was imported without 1 of its 2 nodes")):
            app.press_named("New Tab")
            app.press(app.find("Import Studio", contains=True), modal=True)
            self.choose_file(app, path)
            self.notice(app, f"The patch {path}{text}", "patch-notice")
        app.find("Bass tab", "push button")
        for name, data in before.items():
            with open(os.path.join(docs, name), "rb") as f:
                self.assertEqual(f.read(), data, f"{name} changed")
        self.end_with(app, signal.SIGTERM)

    def test_a_document_under_another_name_is_refused_with_the_reason(self):
        docs = self.user.path("documents")
        song = os.path.join(docs, "song.quorvane")
        with open(song, "w") as f:
            json.dump({"version": 1, "modulars": []}, f)
        copy = os.path.join(docs, "song.txt")
        shutil.copyfile(song, copy)

        app = self.launch("other-name", copy)
        self.welcome(app)
        said = self.notice(app, f"The document {copy} could not be opened: ", "other-name-notice")
        self.assertIn(".quorvane", said.split(" could not be opened: ", 1)[1])
        app.find("Studio 1 tab", "push button")  # the session as it was

        # Handed over by a second launch: that one ends, this one says why.
        upper = os.path.join(docs, "song.QUORVANE")
        shutil.copyfile(song, upper)
        second = DESKTOP.start([PROGRAM, upper], f"{self.user.name}-other-name-again", self.user.env())
        self.assertEqual(second.wait(), 0, second.err()[-4000:])
        self.notice(app, f"The document {upper} could not be opened: ")
        self.end_with(app, signal.SIGTERM)

    def test_a_path_too_long_to_hand_over_is_said_by_the_launch_that_had_it(self):
        app = self.launch("long-path")
        self.welcome(app)
        # Longer than the 4096 bytes a path may have: folders of 200 bytes.
        path = self.user.path("documents", *(["d" * 200] * 21), "song.quorvane")
        second = DESKTOP.start([PROGRAM, path], f"{self.user.name}-long-path-again", self.user.env())
        status = second.wait()
        self.assertNotIn(status, (None, 0), "the second launch reported success")
        said = [line for line in second.err().splitlines() if "longer than the 4096 bytes a path may have" in line]
        self.assertEqual(len(said), 1, second.err()[-4000:])
        self.assertLess(len(said[0]), 300, "the whole path was printed")
        app.find("Studio 1 tab", "push button")  # the running program goes on
        self.end_with(app, signal.SIGTERM)

    def test_notices_take_the_keyboard_stack_readably_and_give_it_back(self):
        # A launch that shows no Welcome or What's New window.
        version = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True).stdout.split()[-1]
        self.settings(welcomeSeen_v2=True, lastKnownVersion=version)
        docs = self.user.path("documents")
        broken = [os.path.join(docs, f"broken-{n}.quorvane") for n in (1, 2)]
        for path in broken:
            with open(path, "w") as f:
                f.write('{"version": 1, "modulars": [')
        app = self.launch("keyboard", *broken)
        keys = harness.Pointer(DESKTOP.display)
        self.addCleanup(keys.close)

        def notices():
            shown = []
            for path in broken:
                for label in app.find_all(f"The document {path} could not be opened: ", "label", contains=True):
                    shown.append(next(w for w in app.windows() if label in list(harness.walk(w))))
            return shown
        both = harness.wait_for("two notices", lambda: len(notices()) == 2 and notices())
        DESKTOP.screenshot("two-notices")
        first, second = (app.extents(w) for w in both)
        apart = first[0] + first[2] <= second[0] or second[0] + second[2] <= first[0] or \
            first[1] + first[3] <= second[1] or second[1] + second[3] <= first[1]
        self.assertTrue(apart, f"the notices overlap: {first} and {second}")
        for x, y, width, height in (first, second):
            self.assertTrue(0 <= x and x + width <= DESKTOP.width and 0 <= y and y + height <= DESKTOP.height,
                            f"a notice is off the screen: {(x, y, width, height)}")

        # Each has the keyboard in turn: Return closes one, then the other.
        for left in (1, 0):
            harness.wait_for("a notice to have the keyboard",
                             lambda: any(harness.has_keyboard(w) for w in notices()))
            harness.chord(keys, harness.XK_RETURN)
            harness.wait_for(f"{left} notice(s) left", lambda left=left: len(notices()) == left)

        # The main window has the keyboard again: Ctrl+O opens the Open dialog.
        main = next(w for w in app.windows() if app.find_all(role="menu bar", within=w))
        harness.wait_for("the main window to have the keyboard", lambda: harness.has_keyboard(main))
        harness.chord(keys, harness.XK_CONTROL_L, ord("o"))
        self.open_dialog(app, "Open")
        self.end_with(app, signal.SIGTERM)

    # --- 2 -----------------------------------------------------------------------------------------------
    def chains(self, app):
        return harness.chain_count(app)

    def autosaved_nodes(self):
        return harness.autosaved_node_count(self.state_path, "Transpose +1 Octave")

    def test_a_full_data_folder_is_said_and_the_next_launch_claims_only_what_was_kept(self):
        folder = os.path.dirname(self.state_path)
        os.makedirs(folder, mode=0o700)
        # A small folder of its own that can be filled (root may mount one).
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", folder],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", folder], capture_output=True))

        app = self.launch("full-first")
        self.welcome(app)
        app.press_named("Browse Templates")
        app.press_named("Transpose +1 Octave template")
        app.find("Transpose +1 Octave tab", "push button")
        kept = harness.wait_for("the studio in the autosave", self.autosaved_nodes)

        # The folder fills up.
        filler = os.path.join(folder, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        app.press_named("Add Chain")
        harness.wait_for("a second chain", lambda: self.chains(app) == 2)
        said = self.notice(app, f"The session could not be autosaved to {self.state_path}: ", "autosave-notice")
        self.assertIn("No space left on device", said)
        app.press_named("Add Chain")
        harness.wait_for("a third chain", lambda: self.chains(app) == 3)
        # A new tab autosaves at once, so it fails again before the tab shows;
        # notices show in the order they are said, so once a later one (a
        # patch that does not read) shows, a second autosave notice would too.
        app.press_named("New Tab")
        app.press_named("New Activity Tab")
        app.find("Activity tab", "push button")
        unreadable = self.user.path("documents", "unreadable.qvpatch")
        with open(unreadable, "wb") as f:
            f.write(b"[1]")
        app.press_named("New Tab")
        app.press(app.find("Import Studio", contains=True), modal=True)
        self.choose_file(app, unreadable)
        self.notice(app, f"The patch {unreadable} could not be imported: ")
        self.assertFalse(app.find_all("could not be autosaved", "label", contains=True), "said twice")
        self.assertEqual(self.autosaved_nodes(), kept)
        self.end_with(app, signal.SIGKILL)

        app = self.launch("full-after-kill")
        said = self.notice(app, "The last session did not end normally", "recovery-notice")
        self.assertIn("are restored as they were autosaved at ", said)
        self.assertIn("later changes could not be autosaved and are lost", said)
        app.press(app.find("Transpose +1 Octave tab", "push button"), "Press")
        harness.wait_for("the kept chain", lambda: self.chains(app) == 1)

        # Still full: said in this run too; then room again, and the next
        # autosave works and says so.
        app.press_named("Add Chain")
        self.notice(app, f"The session could not be autosaved to {self.state_path}: ")
        os.remove(filler)
        app.press_named("Add Chain")
        self.notice(app, f"The session is autosaved again to {self.state_path}.")
        harness.wait_for("the chain in the autosave", lambda: (self.autosaved_nodes() or 0) > kept)
        self.end_with(app, signal.SIGTERM)

    # --- 3, 4, 6 -------------------------------------------------------------------------------------------
    def test_saves_through_links_kept_copies_and_what_a_kill_leaves(self):
        # Two unreadable autosaves in a row: both copies kept.
        folder = os.path.dirname(self.state_path)
        os.makedirs(folder, mode=0o700)
        for number, text in enumerate(("first broken", "second broken")):
            with open(self.state_path, "w") as f:
                f.write(text)
            self.settings(autosaveHasUnsavedChanges=True)
            app = self.launch(f"bad-{number}")
            if number == 0:
                self.welcome(app)
            self.notice(app, "could not be restored from " + self.state_path)
            self.end_with(app, signal.SIGTERM)
        with open(self.state_path + ".bad") as f:
            self.assertEqual(f.read(), "first broken")
        with open(self.state_path + ".bad.1") as f:
            self.assertEqual(f.read(), "second broken")

        # A document kept elsewhere through a relative link; a settings
        # temporary and a client socket that a kill left behind.
        shared = self.user.path("documents", "shared")
        os.makedirs(shared)
        target = os.path.join(shared, "rig.quorvane")
        with open(target, "w") as f:
            json.dump({"version": 1, "modulars": []}, f)
        os.chmod(target, 0o644)
        link = self.user.path("documents", "rig.quorvane")
        os.symlink("shared/rig.quorvane", link)
        stale_temp = os.path.join(os.path.dirname(self.settings_path), ".standard.json.tmp-abcde12345")
        with open(stale_temp, "w") as f:
            f.write("{")
        old = time.time() - 600
        os.utime(stale_temp, (old, old))

        app = self.launch("link", link)
        app.press_named("New Studio Tab")  # the document has none
        app.press_named("Browse Templates")
        app.press_named("Transpose +1 Octave template")
        app.find("Transpose +1 Octave tab", "push button")
        app.press(app.menu_item("File", "Save"), modal=True)
        def saved():
            with open(target) as f:
                return "Transpose +1 Octave" in f.read()
        harness.wait_for("the linked file to be saved", saved)
        self.assertTrue(os.path.islink(link), "the link was replaced")
        self.assertEqual(os.readlink(link), "shared/rig.quorvane")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o644)
        self.assertFalse(os.path.exists(stale_temp), "the killed writer's temporary is still there")

        # The logs are in the user's own folder, none in the shared one.
        logs = self.user.path("home", ".local", "state", "Quorvane", "logs")
        harness.wait_for("the debug log", lambda: os.path.exists(os.path.join(logs, "debug.log")))
        self.assertEqual(os.stat(logs).st_mode & 0o777, 0o700)

        # A kill leaves the delivery socket of the built-in MIDI server's client.
        ports = self.user.path("runtime", "quorvane", "ports")
        pid = app.process.pid

        def own_sockets():
            try:
                return [n for n in os.listdir(ports) if f".client.{pid}." in n]
            except OSError:
                return []
        left = own_sockets()
        self.end_with(app, signal.SIGKILL)
        if left:
            self.assertTrue(own_sockets(), "the kill left nothing to clean")
            app = self.launch("after-socket-kill")
            harness.wait_for("the dead client's sockets to go", lambda: not own_sockets())
            self.end_with(app, signal.SIGTERM)


# --- 5 -------------------------------------------------------------------------------------------------------
LUA, JAVASCRIPT = 1, 0
HOARDERS = {
    "lua-globals": (LUA, "function onLoad() for i = 1, 100000 do globalSet(string.rep('k', 1 << 20) .. i, i) end end"),
    "lua-log": (LUA, "function onLoad() for i = 1, 200 do log(string.rep('x', 4 << 20)) end end"),
    "js-log": (JAVASCRIPT, "function onLoad() { for (let i = 0; i < 200; ++i) log('x'.repeat(4 << 20)); }"),
    "js-busy": (JAVASCRIPT, "function onLoad() { while (true) {} }"),
}


def rss_bytes(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


class ScriptMemory(unittest.TestCase):
    """Each hoarding script, opened at launch (its onLoad runs at once),
    leaves the program within its cap next to one that hoards nothing, and
    SIGTERM ends the program, also while a script runs (the time it took is
    printed)."""

    def setUp(self):
        self.user = User("scripts")
        self.addCleanup(self.user.stop_helpers)
        self.first = True

    def test_scripts_that_hoard_through_the_host_stay_within_their_cap(self):
        base = self.run_script("quiet", LUA, "function onLoad() end")
        for name, (language, source) in HOARDERS.items():
            with self.subTest(name):
                peak = self.run_script(name, language, source)
                self.assertLess(peak - base, 2 * (64 << 20),
                                f"{name}: {(peak - base) >> 20} MiB more than a quiet script")

    def run_script(self, name, language, source):
        """The program's largest size while the script's onLoad runs and
        after, then SIGTERM."""
        config = json.dumps({"language": language, "scriptSource": source, "isInstalled": True})
        doc = {"version": 1, "modulars": [{
            "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "Scripted",
            "nodes": [{"id": "11111111-1111-1111-1111-111111111111", "toolType": "Script", "name": "Hoarder",
                       "isEnabled": True, "positionX": 200, "positionY": 200, "sizeWidth": 240,
                       "sizeHeight": 160, "configData": base64.b64encode(config.encode()).decode()}],
            "connections": []}]}
        path = self.user.path("documents", name + ".quorvane")
        with open(path, "w") as f:
            json.dump(doc, f)
        app = self.user.launch(name, "--document", path)
        # The next launch must not reopen this one.
        pid = app.process.pid
        peak = rss_bytes(pid)
        if self.first:
            app.press_named("Continue to Quorvane")
            self.first = False
        if name != "js-busy":
            app.find("Scripted tab", "push button")
            deadline = time.monotonic() + 3  # the script's call is stopped after 1 s
            while time.monotonic() < deadline:
                peak = max(peak, rss_bytes(pid))
                time.sleep(0.02)
            # The largest size the kernel saw, between the samples too.
            peak = max(peak, rss_bytes(pid, "VmHWM"))
        # SIGTERM at once for the busy one, while its onLoad still runs.
        start = time.monotonic()
        app.process.signal(signal.SIGTERM)
        ended = app.process.wait()
        took = time.monotonic() - start
        app.process.stop()
        os.remove(path)
        self.assertIsNotNone(ended, f"{name}: SIGTERM did not end the program within {harness.WAIT:.0f} s")
        print(f"{name}: the program ended {took:.2f} s after SIGTERM")
        return peak


if __name__ == "__main__":
    unittest.main()
