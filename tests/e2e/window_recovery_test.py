"""Journeys of `main` when the web process behind its page ends or hangs (the real automation
build under Xvfb): the page that was showing comes back in a new process, a page whose process
keeps ending is replaced by the shell's own page with a "Reload" button, and a page whose
script never returns is ended and comes back the same way. Each journey starts a fresh
application and servers of its own."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e  # noqa: E402
import journeys_test as j  # noqa: E402
import shell_support as s  # noqa: E402

ADDRESS = "app://localhost%s"
FIELDS = "return !!document.querySelector('.field-row')"
# The links fade between states: without it each look of the sidebar is a final one.
NO_FADES = """
  const style = document.createElement('style');
  style.textContent = '* { transition: none !important; }';
  document.head.append(style);"""
SIDEBAR = """
  const r = document.querySelector('.sidebar').getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map(Math.floor);"""
# Each link's route and a spot inside its box clear of its icon and label, and the colour
# that the active link's box shows there.
LINKS = """
  const links = [...document.querySelectorAll('.sidebar .nav-item')].map((a) => {
    const r = a.getBoundingClientRect();
    return [new URL(a.href).pathname, Math.floor(r.left) + 3, Math.floor(r.top + r.height / 2)];
  });
  const active = getComputedStyle(document.querySelector('.sidebar .nav-item.active')).backgroundColor;
  return [links, active.match(/\\d+/g).slice(0, 3).map(Number)];"""


def reloaded_line(route, how="crashed"):
    return "the web process of window `main` %s: loading %s again" % (how, ADDRESS % route)


class Sidebar:
    """What `main` shows of its sidebar, where the active link tells the route; read from the
    screen, since the driver drops its session when the page dies."""

    def __init__(self, app):
        self.wid = e.x_window(e.MAIN_TITLE)
        info = subprocess.run(["xwininfo", "-id", self.wid], capture_output=True, text=True, timeout=30,
                              check=True).stdout
        at = [int(re.search(r"Absolute upper-left %s:\s+(-?\d+)" % axis, info).group(1)) for axis in "XY"]
        left, top, width, height = app.execute(SIDEBAR)
        # Read from the root window: what the screen shows there.
        root = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, timeout=30, check=True).stdout
        self.root = re.search(r"Window id: (0x[0-9a-f]+)", root).group(1)
        self.rect = [str(v) for v in (at[0] + left, at[1] + top, width, height)]
        links, self.active_colour = app.execute(LINKS)
        self.spots = {route: (at[0] + x, at[1] + y) for route, x, y in links}
        self.app = app

    def shows_active(self, route):
        """True when the screen shows route's link, and only it, as the active one."""
        return all((e.screen_pixel(*spot) == tuple(self.active_colour)) == (link == route)
                   for link, spot in self.spots.items())

    def settled(self, unlike=None):
        """The look once it stays the same for half a second (and differs from unlike)."""
        def steady():
            first = self.now()
            time.sleep(0.5)
            return first if first == self.now() and first != unlike else None
        return e.wait_for(steady, "a steady look of the sidebar")

    def now(self):
        return subprocess.run([s.executable("window_pixels"), self.root, *self.rect], capture_output=True, text=True,
                              timeout=30, check=True).stdout.strip()


class WindowRecovery(e.JourneyCase):
    prefix = "vorlane-recovery-"

    def routes(self):
        return j.routes()

    def end_web_processes(self, app, sig=signal.SIGKILL):
        """Ends every web process of the application; answers those that were ended."""
        ended = app.process_ids("WebKitWebProcess")
        self.assertTrue(ended, "a web process of the application")
        app.session_lost = True
        for pid in ended:
            os.kill(pid, sig)
        return ended

    @staticmethod
    def new_web_process(app, ended):
        e.wait_for(lambda: set(app.process_ids("WebKitWebProcess")) - set(ended), "a new web process")

    def open_on(self, app, route, shown):
        """Goes to route; answers the sidebar and its look there, which differs from the start's."""
        # Written once by the first page: a later one is the new page's.
        e.wait_for(lambda: CHECKING in app.output(), "the frame's update check")
        app.execute(NO_FADES)
        sidebar = Sidebar(app)
        # A look is taken only once the screen shows the route's link active: on a busy
        # machine the page may be at the route well before the screen shows it.
        e.wait_for(lambda: sidebar.shows_active("/"), "the screen showing the start's route")
        at_start = sidebar.settled()
        app.go(route)
        app.wait_script(shown, "the page " + route)
        e.wait_for(lambda: sidebar.shows_active(route), "the screen showing " + route)
        return sidebar, sidebar.settled(unlike=at_start)

    def test_a_a_crashed_page_comes_back_on_the_route_that_was_showing(self):
        # What only the page of each route shows.
        for route, shown in (("/settings", FIELDS),
                             ("/mobile", "return document.querySelector('.status-text')?.textContent"
                                         " === 'Waiting for connection...'")):
            with self.subTest(route=route):
                app = self.start_app("crash" + route.replace("/", "-"))
                sidebar, look = self.open_on(app, route, shown)
                checks = app.output().count(CHECKING)
                ended = self.end_web_processes(app)
                e.wait_for(lambda: reloaded_line(route) in app.output(), "the line about the ending")
                self.new_web_process(app, ended)
                e.wait_for(lambda: sidebar.now() == look, "the page built anew on " + route)
                # The new page's frame logs this through the bridge 3 s after it was mounted.
                e.wait_for(lambda: app.output().count(CHECKING) > checks, "the new page at work")
                app.close()

    def test_b_a_page_whose_process_keeps_ending_offers_a_reload(self):
        app = self.start_app("loop")
        sidebar, look = self.open_on(app, "/settings", FIELDS)
        for end in range(1, 5):
            with self.subTest(end=end):
                # Only a page at work: a web process killed while it is being started takes the
                # application down with it (WebKit reads its pid from it).
                checks = app.output().count(CHECKING)
                ended = self.end_web_processes(app)
                self.new_web_process(app, ended)
                if end < 4:
                    e.wait_for(lambda: app.output().count(reloaded_line("/settings")) == end, "the reload")
                    e.wait_for(lambda: sidebar.now() == look, "the page built anew")
                    e.wait_for(lambda: app.output().count(CHECKING) > checks, "the new page at work")
        e.wait_for(lambda: "the web process of window `main` crashed, 4 times within a minute: showing the page to "
                   "reload %s from" % (ADDRESS % "/settings") in app.output(), "the line about the loop")
        self.assertEqual(app.output().count(reloaded_line("/settings")), 3)
        # The shell's page has no sidebar; its one button takes the keyboard first.
        e.wait_for(lambda: sidebar.now() != look, "the shell's own page")
        e.xdotool("windowfocus", "--sync", sidebar.wid, "key", "Tab", "Return")
        e.wait_for(lambda: sidebar.now() == look, "the page loaded again by the button")

    def test_c_a_page_whose_script_never_returns_is_ended_and_comes_back(self):
        app = self.start_app("hung")
        sidebar, look = self.open_on(app, "/mobile", "return document.querySelector('.status-text')?.textContent"
                                                     " === 'Waiting for connection...'")
        checks = app.output().count(CHECKING)
        hung = app.process_ids("WebKitWebProcess")
        app.session_lost = True
        # Returns at once; the page's next task says so through the bridge, then never returns.
        app.execute("setTimeout(() => { window.__VORLANE__.invoke('plugin:log|log', {level: 3, message: %r});"
                    " for (;;) {} }, 100)" % HANGING)
        e.wait_for(lambda: HANGING in app.output(), "the page's script under way")
        # WebKit judges a page by its answers to what it sends it, such as a key (not a pointer move).
        e.xdotool("windowfocus", "--sync", sidebar.wid, "key", "shift")
        e.wait_for(lambda: "the web process of window `main` has not responded for 10 s: ending it" in app.output(),
                   "the hung process noticed")
        e.wait_for(lambda: reloaded_line("/mobile", "stopped responding") in app.output(), "the page loaded again")
        self.new_web_process(app, hung)
        e.wait_for(lambda: sidebar.now() == look, "the page built anew on /mobile")
        e.wait_for(lambda: app.output().count(CHECKING) > checks, "the new page at work")


CHECKING = "Checking for updates..."
HANGING = "the script that never returns begins"


if __name__ == "__main__":
    if not e.can_run():
        print("skipped: the journeys need root for their private namespaces")
        sys.exit(77)
    unittest.main(verbosity=2)
