"""Work that was never saved survives the program's end: a session with a
studio from the template picker is killed with SIGKILL, and the next launch
shows the studio again; a chain added there is followed by SIGTERM (the
logout path, which asks nothing), and the launch after that shows both. The
checks read the accessibility tree of each new launch."""

import signal
import unittest

import harness

PROGRAM = harness.PROGRAM


def setUpModule():
    harness.require_program()


class Recovery(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop("recovery")
        self.addCleanup(self.desktop.close)
        self.state_path = self.desktop.path("data", "Quorvane", "state.quorvane")

    def launch(self, stem):
        return harness.App(self.desktop, [PROGRAM], stem, "Quorvane")

    def chains(self, app):
        return harness.chain_count(app)

    def nodes(self):
        """The studio's node count in the autosave, or None before it is there."""
        return harness.autosaved_node_count(self.state_path, "Transpose +1 Octave")

    def end_with(self, app, number):
        app.process.signal(number)
        harness.wait_for("the program to end", lambda: not app.process.running())
        app.process.stop()  # what it left in its group

    def test_a_killed_or_terminated_session_comes_back(self):
        app = self.launch("first")
        app.press_named("Continue to Quorvane")
        app.gone("Continue to Quorvane")
        app.press_named("Browse Templates")
        app.press_named("Transpose +1 Octave template")
        app.find("Transpose +1 Octave tab", "push button")
        harness.wait_for("the studio in the autosave", lambda: self.nodes())
        self.end_with(app, signal.SIGKILL)

        app = self.launch("after-kill")
        app.find("Transpose +1 Octave tab", "push button")
        app.press(app.find("Transpose +1 Octave tab", "push button"), "Press")
        harness.wait_for("the studio's chain", lambda: self.chains(app) == 1)
        self.desktop.screenshot("after-kill")

        before = self.nodes()
        app.press_named("Add Chain")
        harness.wait_for("a second chain", lambda: self.chains(app) == 2)
        harness.wait_for("the second chain in the autosave", lambda: (self.nodes() or 0) > before)
        self.end_with(app, signal.SIGTERM)

        app = self.launch("after-term")
        app.press(app.find("Transpose +1 Octave tab", "push button"), "Press")
        harness.wait_for("both chains after SIGTERM", lambda: self.chains(app) == 2)
        self.desktop.screenshot("after-term")


if __name__ == "__main__":
    unittest.main()
