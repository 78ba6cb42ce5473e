"""The update alert with a newer version on offer, from a local update server:
it cannot be closed, yet its "Quit Quorvane" ends the program, and so does
SIGTERM while it shows."""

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
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NewerVersion)
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.desktop = harness.Desktop("update-alert")
        self.addCleanup(self.desktop.close)
        settings = self.desktop.path("config", "quorvane")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "standard.json"), "w") as f:
            json.dump({"backendBaseURL": f"http://127.0.0.1:{self.server.server_port}"}, f)

    def alert(self, stem):
        """The program, once its launch check shows the alert, and the alert."""
        app = harness.App(self.desktop, [PROGRAM], stem, "Quorvane")
        alert = harness.wait_for("the update alert", lambda: next(
            (w for w in app.windows() if w.name == "Software Update" and harness.is_showing(w)), None))
        app.find("Quit Quorvane", "push button", within=alert)
        return app, alert

    def test_its_quit_button_and_sigterm_end_the_program(self):
        # One desktop for both: the tree reader stays on the first desktop's bus.
        app, _ = self.alert("sigterm")
        app.process.signal(signal.SIGTERM)
        status = app.quit()
        self.assertEqual(status, 0, app.process.err()[-4000:])

        app, alert = self.alert("quit")
        self.desktop.screenshot("alert")
        app.press(app.find("Quit Quorvane", "push button", within=alert))
        status = app.quit()
        self.assertEqual(status, 0, app.process.err()[-4000:])

if __name__ == "__main__":
    unittest.main()
