"""Helpers of the shell tests: private XDG folders, the executables, a minimal
WebDriver client (stdlib only) for WebKitWebDriver on 127.0.0.1."""

import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

BIN_DIR = os.environ.get("VORLANE_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
MAIN_TITLE = "Vorlane - ZRA Invoice Scanner"


def private_env(root):
    """The environment of a run whose folders all lie below root."""
    env = dict(os.environ)
    for var in ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        env[var] = os.path.join(root, var.lower())
    env["HOME"] = root
    env.pop("WEBKIT_INSPECTOR_SERVER", None)
    env.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)
    return env


def executable(name):
    return os.path.abspath(os.path.join(BIN_DIR, name))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# How long one wait may last before the test gives up: it only stops a hung run, so it is
# far above what any wait takes, also on a busy machine. CTest's TIMEOUT bounds the whole run.
PATIENCE = 180


def wait_for(predicate, what, patience=PATIENCE, pause=0.05):
    """Polls until predicate() gives a true value, for at most patience seconds of the clock
    (not a count of polls: on a busy machine each poll may itself take long)."""
    deadline = time.monotonic() + patience
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(pause)


def find_window(title):
    """The X window id of the window with exactly this title, or None."""
    out = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"], capture_output=True, text=True)
    ids = out.stdout.split()
    return ids[0] if ids else None


def window_size(window_id):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id], capture_output=True, text=True,
                         check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


class WebDriverError(Exception):
    pass


class Session:
    """One WebDriver session of vorlane-automation."""

    def __init__(self, root):
        self.port = free_port()
        self.env = private_env(root)
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port, "--host=127.0.0.1"],
                                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self._status_ok, "WebKitWebDriver to listen")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": executable("vorlane-automation"), "args": []}}}}
        self.id = self._request("POST", "/session", caps)["sessionId"]

    def _status_ok(self):
        try:
            self._request("GET", "/status")
            return True
        except (OSError, WebDriverError):
            return False

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                answer = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None
        value = answer.get("value")
        return value

    def execute(self, script, *args):
        return self._request("POST", "/session/%s/execute/sync" % self.id, {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._request("POST", "/session/%s/execute/async" % self.id, {"script": script, "args": list(args)})

    def wait_script(self, script, what):
        """Polls a sync script until it returns a true value; returns that value."""
        return wait_for(lambda: self.execute(script), what)

    def close(self):
        try:
            self._request("DELETE", "/session/%s" % self.id)
        finally:
            self.driver.terminate()
            self.driver.wait(timeout=30)


def temp_root():
    # WebKit's helper processes may still be writing caches while the test ends.
    return tempfile.TemporaryDirectory(prefix="vorlane-shell-", ignore_cleanup_errors=True)
