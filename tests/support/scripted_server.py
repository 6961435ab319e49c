"""Starts test_server.py for a Python test or bench and stops it again: the one launcher
of the scripted loopback server. A ScriptedServer is also a context manager."""

import json
import os
import subprocess
import sys

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_server.py")


class ScriptedServer:
    """test_server.py answering `routes` (and `default`), with its script and request record
    kept in `folder`. tls: a folder for the CA and the certificate (HTTPS); names: the host
    names the certificate carries besides localhost and 127.0.0.1."""

    def __init__(self, folder, routes, default=None, tls=None, names=(), port=0, record=False, silent=False):
        os.makedirs(folder, exist_ok=True)
        self.script = os.path.join(folder, "routes.json")
        self.record = os.path.join(folder, "requests.jsonl") if record else None
        self.tls = tls
        self.set_routes(routes, default)
        cmd = [sys.executable, SERVER, "--script", self.script, "--port", str(port)]
        if tls:
            cmd += ["--tls", tls] + [a for n in names for a in ("--name", n)]
        if self.record:
            cmd += ["--record", self.record]
        if silent:
            cmd += ["--mode", "silent"]
        self.process = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            self.close()
            raise RuntimeError("the test server did not start: %r" % line)
        self.port = int(line[1])

    def set_routes(self, routes, default=None):
        """Replaces the script; the running server answers by it from its next request on."""
        script = {"routes": routes}
        if default is not None:
            script["default"] = default
        with open(self.script + ".new", "w", encoding="utf-8") as f:
            json.dump(script, f)
        os.replace(self.script + ".new", self.script)

    @property
    def ca_file(self):
        return os.path.join(self.tls, "ca.pem") if self.tls else None

    def url(self, path, host="127.0.0.1"):
        return "%s://%s:%d%s" % ("https" if self.tls else "http", host, self.port, path)

    def requests(self):
        """The requests received so far, oldest first (with record=True)."""
        if not self.record or not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def close(self, patience=30):
        """Ends the server: it stops once its stdin closes."""
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=patience)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
