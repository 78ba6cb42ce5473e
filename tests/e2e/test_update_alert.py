"""The update alert with a newer version on offer, from a local update server:
it cannot be closed, yet its "Quit Quorvane" ends the program, and so do
Ctrl+Q and SIGTERM while it shows; the alert it opens itself ("The download
page could not be opened", where no program opens web pages) stays above it
and keeps the keyboard while the alert comes back to the front each second,
and Ctrl+Q still quits from there."""

import http.server
import json
import os
import signal
import threading
import unittest

import harness

PROGRAM = harness.PROGRAM


def setUpModule():
    harness.require_program()


class NewerVersion(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/api/quorvane/latest-version":
            self.send_error(404)
            return
        body = json.dumps({"version": "999.0.0", "downloadURL": "https://quorvane.example/download"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class UpdateAlert(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NewerVersion)
        thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        thread.start()
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)
        # One desktop for the class: the tree reader stays on the first desktop's bus.
        cls.desktop = harness.Desktop("update-alert")
        cls.addClassCleanup(cls.desktop.close)
        settings = cls.desktop.path("config", "quorvane")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "standard.json"), "w") as f:
            json.dump({"backendBaseURL": f"http://127.0.0.1:{cls.server.server_port}"}, f)
        cls.keys = harness.Pointer(cls.desktop.display)
        cls.addClassCleanup(cls.keys.close)

    def alert(self, stem, extra_env=None):
        """The program, once its launch check shows the alert, and the alert."""
        app = harness.App(self.desktop, [PROGRAM], stem, "Quorvane", extra_env)
        # One instance at a time: the next test's launch must not hand over to this one.
        self.addCleanup(app.process.stop)
        alert = harness.wait_for("the update alert", lambda: next(
            (w for w in app.windows() if w.name == "Software Update" and harness.is_showing(w)), None))
        app.find("Quit Quorvane", "push button", within=alert)
        return app, alert

    def test_its_quit_button_and_sigterm_end_the_program(self):
        app, _ = self.alert("sigterm")
        app.process.signal(signal.SIGTERM)
        status = app.quit()
        self.assertEqual(status, 0, app.process.err()[-4000:])

        app, alert = self.alert("quit")
        self.desktop.screenshot("alert")
        app.press(app.find("Quit Quorvane", "push button", within=alert))
        status = app.quit()
        self.assertEqual(status, 0, app.process.err()[-4000:])

    def test_ctrl_q_under_it_ends_the_program(self):
        app, alert = self.alert("ctrl-q")
        harness.wait_for("the update alert to have the keyboard", lambda: harness.has_keyboard(alert))
        harness.chord(self.keys, harness.XK_CONTROL_L, ord("q"))
        status = app.quit()
        self.assertEqual(status, 0, "Ctrl+Q did not end the program" if status is None else app.process.err()[-4000:])

    def test_the_download_failure_it_opens_stays_readable_above_it(self):
        # No program opens web pages: nothing on the program's path, no browser named.
        nowhere = self.desktop.path("empty-path")
        os.makedirs(nowhere, exist_ok=True)
        app, alert = self.alert("download", {"PATH": nowhere, "BROWSER": "", "DEFAULT_BROWSER": ""})
        main = app.find(role="menu bar", what="the main window's menu bar")
        main = next(w for w in app.windows() if main in list(harness.walk(w)))
        app.press(app.find("Open Download Page", "push button", within=alert), modal=True)
        message = app.find("The download page could not be opened", "label")
        failure = next(w for w in app.windows() if message in list(harness.walk(w)))
        app.find("https://quorvane.example/download", "label", within=failure, contains=True)

        def level(window):
            return harness.stack_level(self.keys, app, window)
        # The update alert comes back to the front each second: once it is
        # back over the main window raised above it, it has been brought
        # forward, and what it opened must still be above it.
        harness.raise_over_all(self.keys, app, main)
        harness.wait_for("the update alert back in front of the main window",
                         lambda: None not in (level(alert), level(main)) and level(alert) > level(main))
        self.desktop.screenshot("download-failure")
        harness.wait_for("the failure above the update alert",
                         lambda: None not in (level(failure), level(alert)) and level(failure) > level(alert))
        ok = app.find("OK", "push button", within=failure)
        harness.wait_for("the failure to keep the keyboard", lambda: harness.focused_within(failure) == ok)

        # Return closes it, and the update alert is there as before.
        harness.chord(self.keys, harness.XK_RETURN)
        app.gone("The download page could not be opened", "label")
        app.press(app.find("Quit Quorvane", "push button", within=alert))
        self.assertEqual(app.quit(), 0, app.process.err()[-4000:])

    def test_ctrl_q_under_its_download_failure_ends_the_program(self):
        nowhere = self.desktop.path("empty-path")
        os.makedirs(nowhere, exist_ok=True)
        app, alert = self.alert("download-ctrl-q", {"PATH": nowhere, "BROWSER": "", "DEFAULT_BROWSER": ""})
        app.press(app.find("Open Download Page", "push button", within=alert), modal=True)
        message = app.find("The download page could not be opened", "label")
        failure = next(w for w in app.windows() if message in list(harness.walk(w)))
        ok = app.find("OK", "push button", within=failure)
        harness.wait_for("the failure to have the keyboard", lambda: harness.focused_within(failure) == ok)
        harness.chord(self.keys, harness.XK_CONTROL_L, ord("q"))
        status = app.quit()
        self.assertEqual(status, 0, "Ctrl+Q did not end the program" if status is None else app.process.err()[-4000:])


if __name__ == "__main__":
    unittest.main()
