"""A private desktop for driving the built programs from outside, as a screen
reader does: an Xvfb server, a D-Bus session bus with the accessibility bus on
it, private settings and data folders, and the programs started there. Widgets
are found through the accessibility tree and pressed with its actions; the
pointer (XTest) is used only where nothing accessible exists.

Every wait is for a state, with a generous bound, so a loaded machine makes
the suite slower, never red.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A sanitizer build starting on a busy machine may take many seconds; every
# wait ends as soon as its state is reached.
WAIT = float(os.environ.get("QUORVANE_E2E_WAIT", "90"))
POLL = 0.05


class Timeout(AssertionError):
    pass


PROGRAM = os.environ.get("QUORVANE_E2E_PROGRAM", "")


def require_program():
    """Skips the module's tests when the program or pyatspi is missing."""
    import unittest
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest("QUORVANE_E2E_PROGRAM names no program")
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError) as error:
        raise unittest.SkipTest(f"no pyatspi: {error}")


def wait_for(what, probe, timeout=WAIT):
    """Calls `probe` until it returns something true and returns that."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # the tree changes under a walk
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        pump()
        time.sleep(POLL)


def expect(what, check, timeout=WAIT):
    """Runs `check` until it passes (returns without raising) and returns what
    it returned. For checks of what the program shows after an action: the
    tree, the screen and the files follow the program's model a moment later
    (the canvas publishes its nodes on its next frame), so a check read at
    once can see the state before the action. A timeout names the last failure."""
    result = []

    def probe():
        result[:] = [check()]
        return True
    wait_for(what, probe, timeout)
    return result[0]


def artifacts_dir():
    path = os.environ.get("QUORVANE_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "quorvane-e2e")
    os.makedirs(path, exist_ok=True)
    return path


class Process:
    """A child in its own process group, its output in files."""

    def __init__(self, argv, env, stem, **kwargs):
        self.stem = stem
        self.out_path = stem + ".stdout"
        self.err_path = stem + ".stderr"
        out = open(self.out_path, "wb")
        err = open(self.err_path, "wb")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=kwargs.pop("stdout", out),
                                      stderr=err, start_new_session=True, **kwargs)
        out.close()
        err.close()
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def signal(self, number):
        if self.running():
            os.kill(self.pid, number)

    def wait(self, timeout=WAIT):
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Ends the child and whatever it started in its process group."""
        if self.running():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if self.wait(10) is None:
                try:
                    os.killpg(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.wait(10)
        try:  # helpers left in the group
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def err(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")


class Desktop:
    """Xvfb, a session bus and the accessibility bus, with a private home."""

    def __init__(self, name, width=1440, height=900):
        self.name = name
        self.width = width
        self.height = height
        self.root = tempfile.mkdtemp(prefix="qv-e2e-")
        for sub in ("home", "config", "data", "cache", "runtime", "documents"):
            os.makedirs(os.path.join(self.root, sub), mode=0o700, exist_ok=True)
        self.processes = []
        self.art = artifacts_dir()
        self._start_x()
        self._start_buses()

    # --- environment ---------------------------------------------------------------------------------
    def env(self, extra=None):
        keep = {k: v for k, v in os.environ.items()
                if not k.startswith(("DISPLAY", "WAYLAND_", "QT_", "XDG_", "DBUS_", "AT_SPI", "HOME"))}
        keep.update({
            "HOME": self.path("home"),
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "XDG_DOCUMENTS_DIR": self.path("documents"),
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
        })
        if extra:
            keep.update(extra)
        return keep

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, argv, stem, extra_env=None):
        p = Process(argv, self.env(extra_env), os.path.join(self.art, f"{self.name}-{stem}"))
        self.processes.append(p)
        return p

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        xvfb = shutil.which("Xvfb") or "/usr/bin/Xvfb"
        p = Process([xvfb, "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
                     "-nolisten", "tcp", "-noreset"], dict(os.environ),
                    os.path.join(self.art, f"{self.name}-xvfb"), pass_fds=(write_fd,))
        os.close(write_fd)
        self.processes.append(p)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start: " + p.err())
                number += chunk
        self.display = ":" + number.decode().strip()

    def _start_buses(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        self.bus_address = bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon gave no address")
        self._bus = bus
        launcher = self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "a11y-bus")
        self._launcher = launcher
        # The accessibility bus is up once the launcher answers for it on the session bus.
        wait_for("the accessibility bus", self._a11y_address)
        self.start(["/usr/libexec/at-spi2-registryd"], "registryd",
                   {"AT_SPI_BUS_ADDRESS": self._a11y_address()})
        # The client side: this process reads the tree of that desktop.
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = self._a11y_address()

    def _a11y_address(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.bus_address},
                           capture_output=True, text=True, timeout=30)
        address = r.stdout.strip()
        return address if r.returncode == 0 and address.startswith("unix:") else None

    def screenshot(self, name):
        path = os.path.join(self.art, f"{self.name}-{name}.png")
        subprocess.run(["import", "-display", self.display, "-window", "root", path], capture_output=True, timeout=60)
        return path

    def clipboard(self):
        r = subprocess.run(["xclip", "-display", self.display, "-selection", "clipboard", "-o"], capture_output=True,
                           timeout=30)
        return r.stdout.decode(errors="replace") if r.returncode == 0 else ""

    def stop_helpers(self):
        """Ends what the programs started on this desktop (the tray helper, the
        MIDI server)."""
        stop_helpers_of(self.path("runtime"))

    def close(self):
        for p in reversed(self.processes):
            p.stop()
        self.stop_helpers()
        if self._bus.poll() is None:
            os.killpg(self._bus.pid, signal.SIGTERM)
            try:
                self._bus.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self._bus.pid, signal.SIGKILL)
        if not os.environ.get("QUORVANE_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)


# --- the accessibility tree --------------------------------------------------------------------------------

_atspi = None


def atspi():
    """pyatspi, imported once the desktop's buses are in the environment."""
    global _atspi
    if _atspi is None:
        import pyatspi  # noqa: E402 (needs the bus variables set first)
        from gi.repository import Atspi
        # A loaded machine answers late; a call waits up to two minutes.
        Atspi.set_timeout(120000, 120000)
        _atspi = pyatspi
    return _atspi


def pump():
    if _atspi is None:
        return
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def role_name(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def walk(acc, depth=0, limit=60):
    if acc is None or depth > limit:
        return
    yield acc
    # A table's cells (thousands in a message log) are read through its
    # table interface (`table_rows`), not walked, unless the walk starts there.
    if depth > 0 and role_name(acc) in ("table", "tree table"):
        return
    for child in children(acc):
        if child is not None:
            yield from walk(child, depth + 1, limit)


def states(acc):
    py = atspi()
    s = acc.getState()
    return {name for name, value in ((n[6:].lower(), getattr(py, n)) for n in dir(py) if n.startswith("STATE_"))
            if isinstance(value, type(py.STATE_SHOWING)) and s.contains(value)}


def is_showing(acc):
    try:
        s = acc.getState()
        py = atspi()
        return s.contains(py.STATE_SHOWING) and s.contains(py.STATE_VISIBLE)
    except Exception:
        return False


def dump(acc, out=sys.stdout, depth=0, limit=40):
    if acc is None or depth > limit:
        return
    try:
        ext = acc.queryComponent().getExtents(0)
        box = f"{ext.x},{ext.y} {ext.width}x{ext.height}"
    except Exception:
        box = ""
    try:
        actions = acc.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
    except Exception:
        names = []
    shown = "" if is_showing(acc) else " (hidden)"
    out.write(f"{'  ' * depth}[{role_name(acc)}] {acc.name!r} {box} {names}{shown}\n")
    for child in children(acc):
        dump(child, out, depth + 1, limit)


class App:
    """A running program seen through its accessibility tree."""

    def __init__(self, desktop, argv, stem, app_name, extra_env=None):
        self.desktop = desktop
        self.app_name = app_name
        self.process = desktop.start(argv, stem, extra_env)
        self.root = wait_for(f"{app_name} on the accessibility bus", self._find_app)

    def _find_app(self):
        if not self.process.running():
            raise AssertionError(f"{self.app_name} ended: {self.process.popen.returncode}\n{self.process.err()[-4000:]}")
        desktop = atspi().Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        return [w for w in children(self.root) if w is not None]

    def find_all(self, name=None, role=None, showing=True, within=None, contains=False):
        found = []
        for top in ([within] if within is not None else self.windows()):
            for acc in walk(top):
                try:
                    n = acc.name or ""
                except Exception:
                    continue
                if name is not None and not (name in n if contains else n == name):
                    continue
                if role is not None and role_name(acc) != role:
                    continue
                if showing and not is_showing(acc):
                    continue
                found.append(acc)
        return found

    def find(self, name=None, role=None, within=None, contains=False, what=None, timeout=WAIT):
        """The first showing element with that name and role, once there is one."""
        label = what or f"{role or 'element'} {name!r}"
        return wait_for(label, lambda: next(iter(self.find_all(name, role, True, within, contains)), None), timeout)

    def gone(self, name=None, role=None, within=None, what=None):
        return wait_for(what or f"{name!r} to go", lambda: not self.find_all(name, role, True, within))

    def dump(self, name):
        path = os.path.join(self.desktop.art, f"{self.desktop.name}-{name}.tree.txt")
        with open(path, "w") as f:
            for w in self.windows():
                dump(w, f)
        return path

    def press(self, acc, action=None, modal=False):
        """Runs the element's action (its first, or the one named). An action
        that opens a modal dialog answers only once the dialog has closed:
        with `modal` the call does not wait for that answer."""
        a = acc.queryAction()
        names = [a.getName(i) for i in range(a.nActions)]
        if not names:
            raise AssertionError(f"{role_name(acc)} {acc.name!r} has no action")
        index = names.index(action) if action else 0
        from gi.repository import Atspi
        if modal:
            # No grace after the program's start either: that would hold the
            # call for the program's first two minutes.
            Atspi.set_timeout(1000, 0)
        try:
            done = a.doAction(index)
        except Exception as error:  # no reply in time: the caller waits for the action's result
            if "reply" not in str(error):
                raise
            done = True
        finally:
            if modal:
                Atspi.set_timeout(120000, 120000)
        if not done:
            raise AssertionError(f"the {names[index]!r} action of {acc.name!r} failed")

    def menu_item(self, title, name):
        """Opens the menu bar's `title` menu and returns its item `name`. A
        pop-up that opens while the window is still being activated can close
        at once; as a musician would, the title is pressed again, once its
        menu reads as closed (the press answers only after the menu opened)."""
        bar = self.find(role="menu bar")
        heading = self.find(title, "menu item", within=bar)
        self.press(heading, "ShowMenu")

        def item():
            found = next(iter(self.find_all(name, "menu item", within=heading)), None)
            if found is None and not any(is_showing(menu) for menu in children(heading)):
                self.press(heading, "ShowMenu")
            return found
        return wait_for(f"the {title} menu showing {name!r}", item)

    def press_named(self, name, role="push button", within=None, action=None):
        acc = self.find(name, role, within)
        self.press(acc, action)
        return acc

    def center(self, acc):
        ext = acc.queryComponent().getExtents(0)  # screen coordinates
        return ext.x + ext.width // 2, ext.y + ext.height // 2

    def extents(self, acc):
        ext = acc.queryComponent().getExtents(0)
        return ext.x, ext.y, ext.width, ext.height

    def name_field(self, window, what):
        """A file dialog's name field, once the dialog shows it."""
        def field():
            fields = self.find_all(role="text", within=window)
            return next((f for f in fields if "name" in (f.name or "").lower()), fields[0] if fields else None)
        return wait_for(f"the name field of {what}", field)

    def set_text(self, acc, text):
        editable = acc.queryEditableText()
        editable.setTextContents(text)

    def text(self, acc):
        t = acc.queryText()
        return t.getText(0, t.characterCount)

    def checked(self, acc):
        py = atspi()
        s = acc.getState()
        return s.contains(py.STATE_CHECKED) or s.contains(py.STATE_PRESSED)

    def quit(self, timeout=WAIT):
        return self.process.wait(timeout)


# --- the pointer, where nothing accessible exists --------------------------------------------------------------

class Pointer:
    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)

    def _sync(self):
        self.x11.XSync(self.dpy, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self._sync()

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, number, 1 if down else 0, 0)
        self._sync()

    def click(self, x, y, number=1):
        self.move(x, y)
        self.button(number, True)
        self.button(number, False)

    def drag(self, start, end, steps=12, settle=None):
        """Presses at `start`, moves in steps to `end` and releases. `settle`
        (a probe) is waited for after the press, before the release."""
        self.move(*start)
        self.button(1, True)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i / steps, start[1] + (end[1] - start[1]) * i / steps)
        if settle:
            wait_for("the drag to reach its end", settle)
        self.button(1, False)

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None


def read_json(path):
    with open(path) as f:
        return json.load(f)


def stop_helpers_of(runtime):
    """Ends the processes whose environment names this runtime folder (what a
    program started for its user: the tray helper, the MIDI server)."""
    mark = f"XDG_RUNTIME_DIR={runtime}".encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    os.kill(int(pid), signal.SIGTERM)
        except OSError:
            pass


def user_env(desktop, name):
    """Folders of a user of their own on a shared desktop (home, settings,
    data, cache, runtime, documents), as the environment a program is started
    with: each test on one desktop starts as a first launch."""
    env = {}
    for sub, variable in (("home", "HOME"), ("config", "XDG_CONFIG_HOME"), ("data", "XDG_DATA_HOME"),
                          ("cache", "XDG_CACHE_HOME"), ("runtime", "XDG_RUNTIME_DIR"),
                          ("documents", "XDG_DOCUMENTS_DIR")):
        env[variable] = desktop.path("users", name, sub)
        os.makedirs(env[variable], mode=0o700, exist_ok=True)
    return env


def template_canvas(app):
    """Past the Welcome window, the Transpose +1 Octave template made a
    studio and converted to a modular one: its canvas (MIDI In, Transpose,
    MIDI Out)."""
    app.press_named("Continue to Quorvane")
    app.gone("Continue to Quorvane")
    app.press_named("Browse Templates")
    app.press_named("Transpose +1 Octave template")
    app.gone("Start Empty")
    app.press_named("Convert to Modular")
    app.press_named("Convert")
    return app.find("Modular Canvas", "panel")


def chain_count(app):
    """The chains a chains-mode studio shows (one MIDI input slot each)."""
    return len(app.find_all("MIDI Input:", "push button", contains=True))


def autosaved_node_count(state_path, studio_name):
    """The named studio's node count in the autosave, or None before it is there."""
    try:
        state = read_json(state_path)
    except (OSError, ValueError):
        return None
    studio = next((m for m in state.get("modulars", []) if m.get("name") == studio_name), None)
    return len(studio.get("nodes", [])) if studio else None


# --- the canvas, the keyboard, tables and pop-up menus --------------------------------------------------------

XK_SHIFT_L = 0xFFE1
XK_ESCAPE = 0xFF1B


def key(pointer, keysym, down):
    """Presses or releases the key of an X keysym through XTest."""
    pointer.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    pointer.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    pointer.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    code = pointer.x11.XKeysymToKeycode(pointer.dpy, keysym)
    pointer.xtst.XTestFakeKeyEvent(pointer.dpy, code, 1 if down else 0, 0)
    pointer._sync()


def canvas_nodes(app, canvas, names=None):
    """Each node's screen box (x, y, width, height) by name: the canvas's
    groups. With `names`, once the canvas shows each of them: a node reaches
    the tree on the canvas's next frame, a moment after the studio has it."""
    def boxes():
        return {c.name: app.extents(c) for c in children(canvas) if c is not None and role_name(c) == "panel"}
    if names is None:
        return boxes()
    return wait_for(f"the canvas to show {', '.join(sorted(names))}",
                    lambda: (now := boxes()) and set(names) <= now.keys() and now)


def midi_ports(box, zoom):
    """A node's MIDI input and output anchors on the screen: 4 canvas points
    beside its left and right edges, 18 below its top, scaled by the zoom."""
    x, y, width, _ = box
    return (x - 4 * zoom, y + 18 * zoom), (x + width + 4 * zoom, y + 18 * zoom)


def within_box(app, acc, box):
    x, y, width, height = app.extents(acc)
    bx, by, bw, bh = box
    return bx <= x + width / 2 <= bx + bw and by <= y + height / 2 <= by + bh


def table_rows(table, last=None):
    """The texts of a table's cells, row by row (only the last `last` rows)."""
    t = table.queryTable()
    rows, columns = t.nRows, t.nColumns
    first = 0 if last is None else max(0, rows - last)
    return [[t.getAccessibleAt(r, c).name for c in range(columns)] for r in range(first, rows)]


def open_menu_item(app, name):
    """The item of that name in an open pop-up menu, once one shows it."""
    def probe():
        for window in app.windows():
            if role_name(window) in ("popup menu", "menu") and is_showing(window):
                for item in children(window):
                    if item is not None and item.name == name and role_name(item) == "menu item":
                        return item
        return None
    return wait_for(f"a pop-up menu with {name!r}", probe)


# --- keys held together, the keyboard's window and the windows' stacking ---------------------------------------

XK_CONTROL_L = 0xFFE3
XK_RETURN = 0xFF0D


def chord(pointer, *keysyms):
    """Presses the keys in order and releases them in reverse (Ctrl+Q is
    `chord(p, XK_CONTROL_L, ord("q"))`)."""
    for keysym in keysyms:
        key(pointer, keysym, True)
    for keysym in reversed(keysyms):
        key(pointer, keysym, False)


def focused_within(window):
    """The element of `window` that has the keyboard focus, or None."""
    focused = atspi().STATE_FOCUSED
    for acc in walk(window):
        try:
            if acc.getState().contains(focused):
                return acc
        except Exception:
            continue
    return None


def has_keyboard(window):
    """Whether `window` is the active window or holds the focused element."""
    try:
        if window.getState().contains(atspi().STATE_ACTIVE):
            return True
    except Exception:
        return False
    return focused_within(window) is not None


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def window_stack(pointer):
    """The shown top-level X windows as (id, (x, y, width, height)), bottom
    first. Without a window manager (as here) they are the root's children."""
    x11 = pointer.x11
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    pointer._sync()
    if not x11.XQueryTree(pointer.dpy, x11.XDefaultRootWindow(pointer.dpy), ctypes.byref(root),
                          ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(count)):
        return []
    stack = []
    for i in range(count.value):
        attributes = _WindowAttributes()
        if x11.XGetWindowAttributes(pointer.dpy, kids[i], ctypes.byref(attributes)) and attributes.map_state == 2:
            stack.append((kids[i], (attributes.x, attributes.y, attributes.width, attributes.height)))
    if kids:
        x11.XFree(kids)
    return stack


def stack_level(pointer, app, window):
    """Where the accessible `window` stands among the shown windows (0 is the
    bottom), matched by its box; None while no X window has that box."""
    box = app.extents(window)
    return next((level for level, (_, b) in enumerate(window_stack(pointer)) if b == box), None)


def raise_over_all(pointer, app, window):
    """Brings the accessible `window` above every other, as a click on it
    would under a window manager; the program's keyboard focus is unchanged."""
    box = app.extents(window)
    wid = next((w for w, b in window_stack(pointer) if b == box), None)
    if wid is None:
        raise AssertionError(f"no X window has the box of {window.name!r}")
    pointer.x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    pointer.x11.XRaiseWindow(pointer.dpy, wid)
    pointer._sync()
