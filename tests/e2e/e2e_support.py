"""Helpers of the journeys: the loopback portal and update server on port 443, a
WebDriver session of the real automation build started inside the private hosts
namespace, X helpers (windows, keys, drags, clipboard) and the screenshots."""

import base64
import contextlib
import ctypes
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import shell_support as s  # noqa: E402
import test_server  # noqa: E402
from scripted_server import ScriptedServer  # noqa: E402

SOURCE = os.environ.get("VORLANE_SOURCE_DIR", os.path.join(HERE, "..", ".."))

# The invoice every journey scans or receives, the portal page that serves it, where the
# fixture window shows its code and a drag that encloses it with a margin.
LINK = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=42"
PHONE_LINK = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=43"
FIXTURE = os.path.join(SOURCE, "tests", "fixtures", "pages", "complete_invoice.html")
QR_AT = (700, 150)
AROUND_QR = (680, 130, 980, 430)
ARTIFACTS = os.path.join(SOURCE, "test-artifacts")
HOST_NAMES = ["portal.zra.org.zm", "updates.tolmira.org"]
MAIN_TITLE = s.MAIN_TITLE
wait_for = s.wait_for


def can_run():
    """The namespaces need root; in-xvfb then already gave this run a loopback-only network."""
    return os.geteuid() == 0 and os.environ.get("VORLANE_IN_PRIVATE_NET") == "1"


def route_default_over_loopback():
    """The pairing address is the default route's interface address. In this namespace the
    only interface is lo, so the default route goes there and the page shows 127.0.0.1."""
    assert can_run()
    subprocess.run(["ip", "route", "replace", "default", "dev", "lo"], check=True, timeout=30)


def make_certificates(certs):
    """The test CA and the servers' certificate, in certs (once: later calls find them)."""
    test_server.make_certificates(certs, HOST_NAMES)


class Servers(ScriptedServer):
    """The scripted HTTPS server on 127.0.0.1:443, trusted through certs/ca.pem. Each journey
    starts its own, so that no journey sees the routes or the requests of another."""

    def __init__(self, root, certs, script):
        self.root = root
        super().__init__(root, script["routes"], script.get("default"), tls=certs, names=HOST_NAMES, port=443,
                         record=True)

    def replace_routes(self, script):
        self.set_routes(script["routes"], script.get("default"))


class App(s.Session):
    """The automation build in a WebDriver session, inside the private hosts namespace."""

    def __init__(self, root, certs, wait_for_frame=True):
        """wait_for_frame False: returns as soon as `main` is on the screen, as a user would
        act on it."""
        self.port = s.free_port()
        self.root = root
        self.env = s.private_env(root)
        os.makedirs(root, exist_ok=True)
        # The driver passes its output on to the application it starts: both end up here.
        output, self.output_path = tempfile.mkstemp(prefix="output-", suffix=".log", dir=root)
        with os.fdopen(output, "wb") as out:
            self.driver = subprocess.Popen(
                [os.path.join(HERE, "in-private-hosts"), certs, "WebKitWebDriver", "--port=%d" % self.port,
                 "--host=127.0.0.1"], env=self.env, stdout=out, stderr=subprocess.STDOUT)
        wait_for(self._status_ok, "WebKitWebDriver to listen")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": s.executable("vorlane-automation"), "args": []}}}}
        self.id = self._request("POST", "/session", caps)["sessionId"]
        # `main` comes on the screen once its page can take input.
        wait_for(lambda: viewable(MAIN_TITLE), "main on the screen")
        if wait_for_frame:
            self.wait_script("return !!document.querySelector('.sidebar')", "the page frame")

    # Set once a web process was killed: the driver then drops the session and leaves the
    # application running.
    session_lost = False

    def close(self):
        if self.driver.poll() is not None:
            return
        applications = self.process_ids("vorlane-automation")
        try:
            super().close()
        except s.WebDriverError:
            if not self.session_lost:
                raise
        for pid in applications:
            end_process(pid)

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def glib_complaints(self):
        """GLib's critical and warning lines ("** (prog:pid): CRITICAL **: ...", "Gtk-WARNING **")."""
        return [line for line in self.output().splitlines() if GLIB_COMPLAINT.search(line)]

    def process_ids(self, name):
        """Ids of the processes below the driver whose command name is name (at most 15 characters)."""
        return [pid for pid, comm in descendants(self.driver.pid) if comm == name[:15]]

    def data_file(self, name):
        return os.path.join(self.env["XDG_DATA_HOME"], "org.tolmira", name)

    def read_json(self, name):
        with open(self.data_file(name)) as f:
            return json.load(f)

    def go(self, path):
        """Navigates by the sidebar, as a user does."""
        self.click('.sidebar a[href="%s"]' % path)
        self.wait_script("return location.pathname === arguments[0]".replace("arguments[0]", json.dumps(path)),
                         "the page " + path)

    def click(self, selector, text=None):
        """Once the page shows an enabled element matching selector (and holding text, if
        given), clicks the first one; finding and clicking are one step in the page."""
        wait_for(lambda: self.execute("""
          const [selector, text] = arguments;
          const el = [...document.querySelectorAll(selector)].find(
            (e) => (text === null || e.textContent.includes(text)) && !e.disabled);
          if (!el) return false;
          el.click();
          return true;""", selector, text), "a %s with %r to click" % (selector, text))

    def text_of(self, selector):
        return self.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                            selector)

    def wait_text(self, selector, text):
        return wait_for(lambda: text in (self.text_of(selector) or ""), "%r in %s" % (text, selector))

    @contextlib.contextmanager
    def shows(self, selector, text):
        """Around a step: once it is done, waits until an element matching selector has shown
        text at some moment since the step began. For a feedback line the page shows for a
        moment only ("All changes saved", "Copied!"): polling for it from here could miss
        it on a busy machine, and could take one from an earlier step for this one's. The
        page records every text of such elements as it changes."""
        self.execute(TEXT_RECORDER, selector)
        yield
        wait_for(lambda: self.execute("return window.__shown[arguments[0]].some((t) => t.includes(arguments[1]))",
                                      selector, text), "%r shown in %s" % (text, selector))

    def alert_text(self):
        try:
            return self._request("GET", "/session/%s/alert/text" % self.id)
        except s.WebDriverError:
            return None

    def answer_alert(self, answer):
        """answer: "accept" or "dismiss"."""
        self._request("POST", "/session/%s/alert/%s" % (self.id, answer), {})

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        png = base64.b64decode(self._request("GET", "/session/%s/screenshot" % self.id))
        with open(os.path.join(ARTIFACTS, name + ".png"), "wb") as f:
            f.write(png)


GLIB_COMPLAINT = re.compile(r"\b(CRITICAL|WARNING) \*\*")


def descendants(pid):
    """(pid, command name) of every process below pid."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:  # gone meanwhile
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), comm))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def process_state(pid):
    """The state letter of a process ("R", "S", "Z"...), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


def end_process(pid):
    """Asks a process to end and waits until it has (a zombie whose parent is gone counts)."""
    if process_state(pid) not in (None, "Z"):
        os.kill(pid, signal.SIGTERM)
    wait_for(lambda: process_state(pid) in (None, "Z"), "process %d to end" % pid)


# Records, from now on, each text that elements matching a selector show, in
# window.__shown[selector]; a later call for the same selector starts a new record.
TEXT_RECORDER = """
  const [selector] = arguments;
  window.__shown ??= {};
  window.__recorders ??= {};
  window.__recorders[selector]?.disconnect();
  const shown = (window.__shown[selector] = []);
  const recorder = new MutationObserver(() => {
    for (const el of document.querySelectorAll(selector)) {
      if (shown.at(-1) !== el.textContent) shown.push(el.textContent);
    }
  });
  recorder.observe(document.documentElement, {subtree: true, childList: true, characterData: true});
  window.__recorders[selector] = recorder;"""


def enter_overlay(app):
    """Once a selection has begun in `main`: switches the session to the overlay's view when its
    page shows and `main` is hidden. Answers main's handle, for leave_overlay."""
    main = app._request("GET", "/session/%s/window" % app.id)
    app.wait_text(".scan-page", "Select the QR code region on your screen...")
    overlay = wait_for(lambda: [h for h in app._request("GET", "/session/%s/window/handles" % app.id) if h != main],
                       "the overlay's view")[0]
    app._request("POST", "/session/%s/window" % app.id, {"handle": overlay})
    app.wait_script("return !!document.querySelector('.veil .hint')", "the overlay page")
    wait_for(lambda: viewable("Region Selector") and not viewable(MAIN_TITLE), "main hidden")
    return main


def leave_overlay(app, main):
    """Once the overlay is closed: back to main's view when `main` shows again."""
    wait_for(lambda: not viewable("Region Selector") and viewable(MAIN_TITLE), "main shown again")
    app._request("POST", "/session/%s/window" % app.id, {"handle": main})


def wait_until(predicate, patience):
    """Polls like wait_for for patience seconds, but reports a miss instead of failing."""
    try:
        return wait_for(predicate, "", patience=patience)
    except AssertionError:
        return False


def x_window(title):
    return s.find_window(title)


def viewable(title):
    wid = s.find_window(title)
    if not wid:
        return False
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    return "IsViewable" in out


# What GTK or WebKit would start on a session bus: a bus of its own and the accessibility bus.
BUS_PROGRAMS = ("dbus-daemon", "dbus-launch", "at-spi-bus-laun", "at-spi2-registr")


def process_clock():
    """Now, in the clock of a process's start time (ticks since boot)."""
    with open("/proc/uptime") as f:
        return int(float(f.read().split()[0]) * os.sysconf("SC_CLK_TCK"))


def bus_processes_of_this_display(since):
    """Bus and accessibility processes for this X display started at or after since (a
    process_clock() value), as "pid name"."""
    found = []
    display = ("DISPLAY=" + os.environ.get("DISPLAY", "")).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            started = int(stat[stat.rindex(")") + 2:].split()[19])
            if name not in BUS_PROGRAMS or started < since:
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if display in f.read().split(b"\0"):
                    found.append("%s %s" % (pid, name))
        except OSError:  # gone meanwhile
            continue
    return found


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def xlib():
    """libX11 with the types of the calls every helper here makes."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def screen_pixel(x, y):
    """The colour (r, g, b) the screen shows at x, y."""
    x11 = xlib()
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    try:
        image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        assert image, "the screen cannot be read at %d, %d" % (x, y)
        pixel = x11.XGetPixel(image, 0, 0)
        x11.XFree(image)  # the struct; its four bytes of pixel data are left to the process
    finally:
        x11.XCloseDisplay(display)
    return (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF


class MapRecorder:
    """Records, in order, every top-level window the X server maps or unmaps from the moment
    it is made until stop(): ("map" | "unmap", window id) pairs. Its own connection and
    thread; the selection is in place before the constructor returns."""

    MAP_NOTIFY, UNMAP_NOTIFY, SUBSTRUCTURE_NOTIFY_MASK = 19, 18, 1 << 19

    def __init__(self):
        self.events = []
        self._stop = threading.Event()
        ready = threading.Event()
        self._thread = threading.Thread(target=self._record, args=(ready,), daemon=True)
        self._thread.start()
        assert ready.wait(30) and self._ready, "the map recorder could not open the X display"

    def _record(self, ready):
        x11 = xlib()
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        display = x11.XOpenDisplay(None)
        self._ready = bool(display)
        if not display:
            ready.set()
            return
        x11.XSelectInput(display, x11.XDefaultRootWindow(display), self.SUBSTRUCTURE_NOTIFY_MASK)
        x11.XSync(display, 0)  # the server has the selection
        ready.set()
        event = (ctypes.c_long * 24)()  # XEvent: a union of 24 longs
        connection = x11.XConnectionNumber(display)
        try:
            while not self._stop.is_set():
                if not x11.XPending(display):
                    select.select([connection], [], [], 0.1)
                    continue
                x11.XNextEvent(display, event)
                kind = event[0] & 0xFFFFFFFF
                if kind in (self.MAP_NOTIFY, self.UNMAP_NOTIFY):
                    # XMapEvent and XUnmapEvent: type, serial, send_event, display, event, window
                    self.events.append(("map" if kind == self.MAP_NOTIFY else "unmap", event[5] & 0xFFFFFFFF))
        finally:
            x11.XCloseDisplay(display)

    def stop(self):
        self._stop.set()
        self._thread.join(30)
        return list(self.events)


def drag(x0, y0, x1, y1):
    xdotool("mousemove", str(x0), str(y0), "mousedown", "1", "mousemove", str((x0 + x1) // 2),
            str((y0 + y1) // 2), "mousemove", str(x1), str(y1), "mouseup", "1")


def decode_data_url(url):
    """The text of the QR code in a PNG data URL, read by zbarimg."""
    head, data = url.split(",", 1)
    assert head == "data:image/png;base64", head
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(base64.b64decode(data))
        f.flush()
        out = subprocess.run(["zbarimg", "--raw", "-q", f.name], capture_output=True, timeout=60, check=True)
    return out.stdout.decode().rstrip("\n")


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=30,
                          check=True).stdout.decode()


class QrWindow:
    """The fixture window showing a QR code of text (or an empty square for "-") at x, y."""

    def __init__(self, text, x, y):
        self.process = subprocess.Popen([s.executable("qr_window"), text, str(x), str(y)])
        wait_for(lambda: viewable("QR Fixture"), "the QR fixture window")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class JourneyCase(unittest.TestCase):
    """A journey suite: the test CA once per class, its own loopback servers for each test
    (so no test sees what another changed), and every application it starts closed."""

    prefix = "vorlane-e2e-"

    def routes(self):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix=cls.prefix, ignore_cleanup_errors=True)
        route_default_over_loopback()
        cls.certs = os.path.join(cls.root.name, "certs")
        make_certificates(cls.certs)

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def setUp(self):
        self.servers = Servers(os.path.join(self.root.name, self.id().rsplit(".", 1)[-1]), self.certs, self.routes())
        self.addCleanup(self.servers.close)

    def start_app(self, name, wait_for_frame=True):
        app = App(os.path.join(self.root.name, name), self.certs, wait_for_frame)
        # Cleanups run last first: the application is closed before its output is read.
        self.addCleanup(self.assert_no_glib_complaints, app)
        self.addCleanup(app.close)
        return app

    def assert_no_glib_complaints(self, app):
        self.assertEqual("\n".join(app.glib_complaints()), "",
                         "GLib criticals or warnings in the application's output")
