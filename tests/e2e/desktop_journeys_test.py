"""Journeys of the real executable (automation build) as a desktop program under a window
manager: `main` comes back where it stood after a scan and after Escape (maximized too),
with the keyboard on the scan button and the line items in reach at its smallest size; no
browser menu on a right click while selection and Ctrl+C still copy;
the mobile page after a reload; and the settings page shot in both themes."""

import asyncio
import ctypes
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e  # noqa: E402
from e2e_support import LINK, FIXTURE, QR_AT, AROUND_QR  # noqa: E402

# Where the journeys put `main`: away from where a window manager would place it, at the
# smallest size the window allows.
MAIN_AT = (61, 83)
MAIN_SIZE = (600, 500)


def routes():
    with open(FIXTURE, encoding="utf-8") as f:
        page = f.read()
    return {"routes": {"/invoice": {"status": 200, "headers": [["Content-Type", "text/html; charset=utf-8"]],
                                    "body": page}}}


def end_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class WindowManager:
    """openbox on the tests' display, for as long as these journeys run."""

    def __init__(self):
        # It ends with this process, also when a time-out kills the journeys before tearDown.
        self.process = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)
        e.wait_for(self._managing, "the window manager")

    @staticmethod
    def _managing():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
        return "window id" in out

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def geometry(wid):
    """(x, y, width, height) of the window's client area on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True,
                         check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def maximized(wid):
    out = subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_MAXIMIZED_VERT" in out and "_NET_WM_STATE_MAXIMIZED_HORZ" in out


def viewable_windows():
    """Ids of the mapped children of the root: managed frames and unmanaged popups alike."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    ids = [line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")]
    return {wid for wid in ids
            if "IsViewable" in subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout}


class DesktopJourneys(e.JourneyCase):
    prefix = "vorlane-desktop-"

    def routes(self):
        return routes()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wm = WindowManager()

    @classmethod
    def tearDownClass(cls):
        cls.wm.close()
        super().tearDownClass()

    def start_app(self, name):
        app = super().start_app(name)
        e.wait_for(lambda: e.viewable(e.MAIN_TITLE), "main on screen")
        # Hidden and shown again, `main` keeps its X window: one look-up, while nothing else
        # comes and goes (a search walks every window and may trip over a closing overlay).
        app.wid = e.x_window(e.MAIN_TITLE)
        return app

    def screen_point(self, app, selector):
        """The screen point at the middle of the element, for the real pointer."""
        x, y, _, _ = geometry(app.wid)
        cx, cy = app.execute("""
          const r = document.querySelector(arguments[0]).getBoundingClientRect();
          return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""", selector)
        return x + cx, y + cy

    def place_main(self, app):
        e.xdotool("windowsize", "--sync", app.wid, str(MAIN_SIZE[0]), str(MAIN_SIZE[1]))
        e.xdotool("windowmove", "--sync", app.wid, str(MAIN_AT[0]), str(MAIN_AT[1]))
        e.wait_for(lambda: geometry(app.wid)[2:] == MAIN_SIZE, "main at its smallest size")
        return geometry(app.wid)

    def open_overlay(self, app, keys=None):
        """Starts a selection with the button, or with keys pressed in `main`."""
        if keys is None:
            app.click(".scan-page button", "Scan")
        else:
            e.xdotool("key", keys)
        return e.enter_overlay(app)

    def test_a_main_comes_back_where_it_stood_with_the_keyboard_on_the_scan_button(self):
        app = self.start_app("placement")
        qr = e.QrWindow(LINK, *QR_AT)
        self.addCleanup(qr.close)
        placed = self.place_main(app)

        main = self.open_overlay(app)
        e.xdotool("key", "Escape")
        e.leave_overlay(app, main)
        self.assertEqual(geometry(app.wid), placed, "after Escape")
        app.wait_text(".scan-page", "Scan QR Code")
        e.wait_for(lambda: app.execute("return document.activeElement?.textContent") == "Scan QR Code",
                   "the scan button focused")
        # The real keyboard reaches it: Return presses the focused button.
        main = self.open_overlay(app, keys="Return")
        e.drag(*AROUND_QR)
        e.leave_overlay(app, main)
        app.wait_text(".result h2", "Invoice Retrieved")
        self.assertEqual(geometry(app.wid), placed, "after a scan")
        # At the smallest size the line items scroll sideways inside the card, to the last
        # column, under a bar that shows without the pointer over it.
        reach = app.execute("""
          const box = document.querySelector('.card .items');
          box.scrollIntoView();
          const bar = box.offsetHeight - box.clientHeight > 0;
          box.scrollLeft = box.scrollWidth;
          const last = [...box.querySelectorAll('th')].at(-1).getBoundingClientRect();
          const inside = box.getBoundingClientRect();
          const fits = (e) => e.scrollWidth <= e.clientWidth;
          return {header: last.right <= inside.right + 0.5 && last.left >= inside.left - 0.5, bar,
                  card: fits(document.querySelector('.card')), page: fits(document.querySelector('.main-content'))};""")
        self.assertEqual(reach, {"header": True, "bar": True, "card": True, "page": True})
        app.screenshot("desktop-invoice-items-600x500")

    def test_b_a_maximized_main_comes_back_maximized(self):
        app = self.start_app("maximized")
        self.place_main(app)
        app._request("POST", "/session/%s/window/maximize" % app.id, {})
        e.wait_for(lambda: maximized(app.wid), "main maximized")
        spread = geometry(app.wid)
        main = self.open_overlay(app)
        e.xdotool("key", "Escape")
        e.leave_overlay(app, main)
        e.wait_for(lambda: maximized(app.wid), "main maximized again")
        self.assertEqual(geometry(app.wid), spread)
        # Restored, it takes the size it had before it was maximized.
        app._request("POST", "/session/%s/window/rect" % app.id, {"x": MAIN_AT[0], "y": MAIN_AT[1]})
        e.wait_for(lambda: not maximized(app.wid), "main restored")
        e.wait_for(lambda: geometry(app.wid)[2:] == MAIN_SIZE, "the size from before")

    def test_c_a_right_click_opens_no_menu_and_a_selection_still_copies(self):
        app = self.start_app("menu")
        app.wait_text(".scan-page", "Scan QR Code")
        app.execute("""
          window.__seen = [];
          addEventListener('contextmenu', () => __seen.push('contextmenu'));
          addEventListener('keydown', (k) => __seen.push(k.key));""")
        before = viewable_windows()
        x, y = self.screen_point(app, ".scan-page .lead")
        e.xdotool("mousemove", str(x), str(y), "click", "3")
        e.wait_for(lambda: "contextmenu" in app.execute("return __seen"), "the page's contextmenu event")
        # An open menu would hold the keyboard: the page sees the next key only without one.
        e.xdotool("key", "x")
        e.wait_for(lambda: "x" in app.execute("return __seen"), "the key after the right click")
        self.assertEqual(viewable_windows() - before, set())

        e.xdotool("click", "--repeat", "3", "1")
        e.wait_for(lambda: app.execute("return String(getSelection()).trim()") != "", "a selection")
        e.xdotool("key", "ctrl+c")
        lead = "Point your screen at a QR code from a ZRA Smart Invoice, then click below to capture it."
        e.wait_for(lambda: e.clipboard().strip() == lead, "the selection in the clipboard")

    def test_d_the_mobile_page_shows_the_running_server_after_a_reload(self):
        app = self.start_app("mobile")
        app.go("/mobile")
        app.wait_text(".status-text", "Waiting for connection...")
        reloads = [("WebDriver refresh", lambda: app._request("POST", "/session/%s/refresh" % app.id, {})),
                   ("location.reload()", lambda: app.execute("setTimeout(() => location.reload(), 0)"))]

        async def phone(then):
            import websockets
            async with websockets.connect("ws://127.0.0.1:7878"):
                app.wait_text(".status-text", "1 device connected")
                then()

        for how, reload in reloads:
            with self.subTest(how=how):
                def reload_with_a_phone_connected():
                    app.execute("window.__before_reload = true")
                    reload()
                    app.wait_script("return !window.__before_reload && !!document.querySelector('.status-text')",
                                    "the reloaded page")
                    # The page learns the state from a run of its own, which lets earlier phones go.
                    app.wait_text(".status-text", "Waiting for connection...")
                asyncio.run(phone(reload_with_a_phone_connected))
                self.assertIn("Stop Server", app.text_of(".pairing"))
                self.assertEqual(app.text_of(".pairing .address"), "vorlane://127.0.0.1:7878")
                asyncio.run(phone(lambda: None))
                app.click(".pairing button", "Stop Server")
                app.wait_text(".status-text", "Server stopped")
                app.click(".pairing button", "Start Server")
                app.wait_text(".status-text", "Waiting for connection...")
                asyncio.run(phone(lambda: None))

    def test_e_settings_in_both_themes(self):
        app = self.start_app("looks")
        app.go("/settings")
        app.wait_script("return !!document.querySelector('.field-row')", "the fields")
        # One field unticked, so that both states of the boxes are in the pictures.
        with app.shows(".save-status", "All changes saved"):
            app.execute("document.querySelector('.field-row input').click()")
        for theme in ("Dark", "Light"):
            with app.shows(".save-status", "All changes saved"):
                app.click(".segmented button", theme)
            e.wait_for(lambda: app.execute("return getComputedStyle(document.documentElement).colorScheme")
                       == theme.lower(), "the %s colour scheme declared" % theme)
            app.screenshot("desktop-settings-" + theme.lower())
            # Under the real pointer a secondary button keeps its text readable.
            x, y = app.execute("""
              const r = document.querySelector('.header .btn-secondary').getBoundingClientRect();
              return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
            e.xdotool("mousemove", "--window", app.wid, str(x), str(y))
            e.wait_for(lambda: app.execute("return !!document.querySelector('.header .btn-secondary:hover')"),
                       "the pointer over Reset to Defaults")
            self.assertGreaterEqual(app.execute_async(CONTRAST_OF_HOVERED), 4.5, theme)
            e.xdotool("mousemove", "--window", app.wid, "1", "1")
            app.execute("document.querySelector('.field-row').scrollIntoView()")
            app.screenshot("desktop-settings-fields-" + theme.lower())
            app.execute("document.querySelector('.main-content').scrollTop = 0")


# The contrast ratio (WCAG) of the hovered secondary button's text against its background,
# once its colour has finished changing.
CONTRAST_OF_HOVERED = """
  const done = arguments[arguments.length - 1];
  const button = document.querySelector('.header .btn-secondary:hover');
  const luminance = (css) => {
    const [r, g, b] = css.match(/[\\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  Promise.all(button.getAnimations().map((a) => a.finished)).then(() => {
    const style = getComputedStyle(button);
    const [dark, light] = [luminance(style.color), luminance(style.backgroundColor)].sort((a, b) => a - b);
    done((light + 0.05) / (dark + 0.05));
  });"""

if __name__ == "__main__":
    if not e.can_run():
        print("skipped: the journeys need root for their private namespaces")
        sys.exit(77)
    unittest.main(verbosity=2)
