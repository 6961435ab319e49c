"""How long after Ctrl+S the region-selector overlay shows its veil, for the first overlay after
start and for later ones, in the real executable without a compositor. A white square (the QR
fixture window) lies under the overlay; the probe reads one of its pixels from the screen
every few milliseconds: the overlay is painted once that pixel is darkened by the veil.
Each round presses Ctrl+S in `main`, waits for the veil, presses Escape and waits for `main`.
It also says how long `main` took to show after the application started.
Run as root inside scripts/in-xvfb --own (a private X server and network):
  scripts/in-xvfb --own python3 bench/overlay_paint.py [ROUNDS] [SETTLE_SECONDS]"""

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import shell_support as s  # noqa: E402

SQUARE_AT = (700, 150)
SPOT = (SQUARE_AT[0] + 150, SQUARE_AT[1] + 150)  # inside the white square


class Screen:
    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        self.root = self.x.XDefaultRootWindow(self.display)

    def green(self, x, y):
        image = self.x.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)
        value = (self.x.XGetPixel(image, 0, 0) >> 8) & 0xFF
        self.x.XFree(image)  # the 1x1 image's data leaks; a probe's few thousand bytes
        return value


def viewable(title):
    wid = s.find_window(title)
    if not wid:
        return False
    return "IsViewable" in subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout


def until(predicate, patience=30.0):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        if predicate():
            return time.monotonic()
        time.sleep(0.005)
    raise SystemExit("gave up waiting")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    settle = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    root = tempfile.mkdtemp(prefix="overlay-paint-")
    open(os.path.join(root, "ca.pem"), "w").close()
    square = subprocess.Popen([s.executable("qr_window"), "-", *map(str, SQUARE_AT)])
    until(lambda: viewable("QR Fixture"))
    log = open(os.path.join(root, "app.log"), "wb")
    started = time.monotonic()
    app = subprocess.Popen([os.path.join(HERE, "..", "tests", "e2e", "in-private-hosts"), root,
                            s.executable("vorlane")], env=s.private_env(root), stdout=log, stderr=subprocess.STDOUT)
    screen = Screen()
    try:
        shown = until(lambda: viewable(s.MAIN_TITLE))
        print("main shown %.0f ms after start" % ((shown - started) * 1000), flush=True)
        time.sleep(settle)
        white = None
        for n in range(rounds):
            wid = s.find_window(s.MAIN_TITLE)
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
            white = screen.green(*SPOT) if white is None else white
            pressed = time.monotonic()
            subprocess.run(["xdotool", "key", "ctrl+s"], check=True)
            mapped = None
            while True:
                if mapped is None and viewable("Region Selector"):
                    mapped = time.monotonic()
                if screen.green(*SPOT) < white * 0.85:
                    painted = time.monotonic()
                    break
                if time.monotonic() - pressed > 10:
                    raise SystemExit("no veil within 10 s (square %d)" % white)
            if mapped is None:
                mapped = painted
            print("round %d (%.1f s after main showed): mapped %.0f ms, painted %.0f ms after Ctrl+S"
                  % (n + 1, pressed - shown, (mapped - pressed) * 1000, (painted - pressed) * 1000), flush=True)
            results.append((mapped - pressed, painted - pressed))
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            until(lambda: viewable(s.MAIN_TITLE) and not viewable("Region Selector"))
            time.sleep(1.0)
    finally:
        app.terminate()
        app.wait(timeout=30)
        if os.environ.get("PROBE_LOG"): print(open(os.path.join(root, "app.log")).read()[-3000:])
        square.terminate()
        square.wait(timeout=30)
    later = [p for _, p in results[1:]]
    if later:
        print("first painted %.0f ms; later painted median %.0f ms; ratio first / later %.2f"
              % (results[0][1] * 1000, statistics.median(later) * 1000, results[0][1] / statistics.median(later)))


results = []
if __name__ == "__main__":
    main()
