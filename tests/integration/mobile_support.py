"""Shared pieces of the mobile link's integration tests and benches, loopback only: the
portal played by the scripted test server, the desktop played by vorlane-call (every output
line kept in arrival order, with waits on them) and a phone that speaks raw WebSocket frames."""

import json
import os
import socket
import subprocess
import sys
import threading

SOURCE = os.environ.get("VORLANE_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from scripted_server import ScriptedServer  # noqa: E402
PATIENCE = 60  # seconds a wait may take before the test fails; nothing measures time


def invoice_page():
    with open(os.path.join(SOURCE, "tests/fixtures/pages/complete_invoice.html"), encoding="utf-8") as f:
        return f.read()


def start_portal(tmp, routes):
    """The portal over plain HTTP with the given routes; its close() ends it."""
    return ScriptedServer(os.path.join(tmp, "portal"), routes)


def stop_process(proc):
    if proc.stdin:
        proc.stdin.close()
    try:
        proc.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Desktop:
    """vorlane-call with the given options. Items are JSON lines (replies, events) as dicts
    and log lines as text, in the order they were printed."""

    def __init__(self, bin_dir, args, env=None, preexec_fn=None, stderr=None):
        self.proc = subprocess.Popen([os.path.join(bin_dir, "vorlane-call")] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr, env=env, preexec_fn=preexec_fn)
        self.items = []
        self.changed = threading.Condition()
        self.calls = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            item = json.loads(line) if line.startswith("{") else line
            with self.changed:
                self.items.append(item)
                self.changed.notify_all()

    def call(self, cmd, args=None):
        """Sends one command; gives its reply number."""
        self.proc.stdin.write((json.dumps({"cmd": cmd, "args": args or {}}) + "\n").encode())
        self.proc.stdin.flush()
        self.calls += 1
        return self.calls

    def wait(self, matches, count=1):
        """Waits until `count` items match; gives the matching items."""
        hits, seen = [], 0

        def enough():
            nonlocal seen
            hits.extend(i for i in self.items[seen:] if matches(i))
            seen = len(self.items)
            return len(hits) >= count

        with self.changed:
            ok = self.changed.wait_for(enough, timeout=PATIENCE)
            last = self.items[-5:]
        assert ok, f"waited for {count} matching items, saw {len(hits)}; last lines: {last}"
        return hits

    def reply(self, n):
        item = self.wait(lambda i: isinstance(i, dict) and i.get("reply") == n)[0]
        assert item["ok"], item
        return item["value"]

    def wait_event(self, name, count=1):
        """The payloads of `name`, once there are at least `count`."""
        return [i["payload"] for i in self.wait(lambda i: isinstance(i, dict) and i.get("event") == name, count)]

    def wait_log(self, text, count=1):
        return self.wait(lambda i: isinstance(i, str) and text in i, count)

    def snapshot(self):
        with self.changed:
            return list(self.items)

    def index(self, matches):
        return next(n for n, i in enumerate(self.snapshot()) if matches(i))

    def close(self):
        stop_process(self.proc)


def frame(opcode, payload, mask=b"\x11\x22\x33\x44"):
    """One final client frame. A zero mask leaves the payload as it is (for large ones)."""
    n = len(payload)
    if n < 126:
        length = bytes([0x80 | n])
    elif n < 65536:
        length = bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        length = bytes([0x80 | 127]) + n.to_bytes(8, "big")
    if mask != b"\0\0\0\0":
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode]) + length + mask + payload


UPGRADE = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")


class RawPhone:
    """A peer on port 7878 that writes what it is told and reads with a bound."""

    def __init__(self, port=7878, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=PATIENCE)
        self.address = "%s:%d" % self.sock.getsockname()[:2]

    def handshake(self):
        self.sock.sendall(UPGRADE)
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            assert chunk, "closed during the handshake"
            response += chunk
        assert response.startswith(b"HTTP/1.1 101 "), response
        return self

    def send(self, data):
        self.sock.sendall(data)

    def read_to_end(self):
        """Everything until the desktop closes; fails when it keeps the connection open."""
        data = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return data
            if not chunk:
                return data
            data += chunk

    def close(self):
        self.sock.close()
