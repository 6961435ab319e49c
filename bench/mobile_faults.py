#!/usr/bin/python3
"""Memory and responsiveness of the phone server under 60 MB messages, loopback only.

Each case runs in a fresh vorlane-call (the real dispatcher, server and link task) with its
mobile server started. After an idle handshake has been timed, its resident memory is taken
as the baseline and its peak is reset (/proc/PID/clear_refs); raw phones then send the
case's messages while a websockets phone connects again and again (every 0.2 s, from the
first byte sent until the desktop is done), and the peak (VmHWM) over the baseline is
reported as a multiple of the bytes sent, with the slowest of those handshakes.

With --allocations it runs the one-link case with bench/big_allocations.c preloaded and
lists every allocation of nearly the message's size with the line of ours that made it.

Usage: bench/mobile_faults.py BUILD_DIR [--allocations]   (root, inside a private network
namespace: binds 127.0.0.1:7878; needs python3-websockets, cc and addr2line)
"""

import asyncio
import fcntl
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import websockets

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests/integration"))
import mobile_support  # noqa: E402
from mobile_support import Desktop, RawPhone, frame, invoice_page, start_portal  # noqa: E402

mobile_support.PATIENCE = 300  # a bench may be slow on a loaded machine; it still must end

SIZE = 60 * 1000 * 1000
HOST = "portal.zra.org.zm"
ZERO_MASK = b"\0\0\0\0"  # a valid mask that leaves the payload as it is
RESULTS = ("mobile:invoice-error", "mobile:invoice-received")
KEPT = 100000  # bytes kept of an output line


class QuietDesktop(Desktop):
    """Reads the output in large blocks and keeps only the start of very long lines (an
    event's name, or a log line's head), so that reading never holds the desktop up."""

    def _read(self):
        fd = self.proc.stdout.fileno()
        # A pipe of 64 KiB would make each long line thousands of wake-ups of this reader,
        # which on a loaded machine take longer than the desktop's work.
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 1 << 20)
        head, length = b"", 0  # the start of the current line, and its length so far
        while True:
            block = os.read(fd, 1 << 20)
            if not block:
                return
            start = 0
            while True:
                end = block.find(b"\n", start)
                piece = block[start:] if end < 0 else block[start:end]
                head += piece[:KEPT - len(head)]
                length += len(piece)
                if end < 0:
                    break
                self._keep(head, length)
                head, length = b"", 0
                start = end + 1

    def _keep(self, head, length):
        text = head.decode("utf-8", "replace")
        if length > len(head) and text.startswith('{"event"'):
            item = {"event": text.split('"')[3], "long": length}
        elif length == len(head) and text.startswith("{"):
            item = json.loads(text)
        else:
            item = text
        with self.changed:
            self.items.append(item)
            self.changed.notify_all()


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


async def handshake_seconds():
    began = time.monotonic()
    async with websockets.connect("ws://127.0.0.1:7878/", open_timeout=mobile_support.PATIENCE, max_size=None):
        return time.monotonic() - began


class Handshakes:
    """Times a phone's handshake every 0.2 s from start() until stop()."""

    def __init__(self):
        self.seconds = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.seconds.append(asyncio.run(handshake_seconds()))
            self._stop.wait(0.2)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.seconds


def link(port, n):
    head = f"http://{HOST}:{port}/inv?{n}&q="
    return (head + "a" * (SIZE - len(head))).encode()


# name, messages (opcode, payload) by phone, and how the end of the case shows
CASES = [
    ("one text link", lambda port: [[(1, link(port, 1))]], "result"),
    ("one blank text", lambda port: [[(1, b" " * SIZE)]], "marker"),
    ("one binary message", lambda port: [[(2, b"b" * SIZE)]], "marker"),
    ("four text links at once", lambda port: [[(1, link(port, n))] for n in range(4)], "result"),
]


def run_case(build, port, case, env=None, stderr=None):
    name, make, end = case
    desktop = QuietDesktop(os.path.join(build, "bin"), ["--allow-loopback", "--resolve", f"{HOST}:{port}:127.0.0.1"],
                           env=env, stderr=stderr)
    try:
        desktop.reply(desktop.call("start_mobile_server"))
        desktop.wait_event("mobile:server-started")
        idle = asyncio.run(handshake_seconds())
        baseline = status_kib(desktop.proc.pid, "VmRSS")
        with open(f"/proc/{desktop.proc.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from the current size

        per_phone = make(port)
        phones = [RawPhone().handshake() for _ in per_phone]
        for phone in phones:
            phone.sock.settimeout(None)  # a loaded machine may take long to read 60 MB
        desktop.wait_event("mobile:client-connected", len(phones))
        frames = [[frame(opcode, payload, ZERO_MASK) for opcode, payload in messages] for messages in per_phone]
        sent = sum(len(payload) for messages in per_phone for _, payload in messages)
        handshakes = Handshakes()
        handshakes.start()
        began = time.monotonic()
        senders = [threading.Thread(target=lambda p=phone, f=fs: [p.send(x) for x in f]) for phone, fs in zip(phones, frames)]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        if end == "result":
            # The result events of the long links are long lines themselves.
            desktop.wait(lambda i: isinstance(i, dict) and "long" in i and i["event"] in RESULTS, len(phones))
        else:
            # Messages of one phone are handled in turn: the marker's line follows the case's.
            for phone in phones:
                phone.send(frame(1, b"marker"))
            desktop.wait_log("Received URL from mobile: marker", len(phones))
        handled = time.monotonic() - began
        during = handshakes.stop()
        peak = status_kib(desktop.proc.pid, "VmHWM")
        for phone in phones:
            phone.close()
        results = [i for i in desktop.snapshot() if isinstance(i, dict) and "long" in i and i["event"] in RESULTS]
        return {"case": name, "sent_mb": sent / 1e6, "baseline_mib": baseline / 1024, "peak_mib": peak / 1024,
                "over_sent": (peak - baseline) * 1024 / sent, "handled_s": handled,
                "idle_handshake_ms": idle * 1000, "handshakes": len(during),
                "handshake_median_ms": statistics.median(during) * 1000, "handshake_worst_ms": max(during) * 1000,
                "results": sorted({i["event"] for i in results})}
    finally:
        desktop.close()


def allocation_sites(report):
    """(site, size) per reported allocation: the first frame in our own sources."""
    blocks = report.split("BIG ")[1:]
    frames = {}
    for block in blocks:
        for frame_text in block.splitlines()[1:]:
            file, offset = frame_text.strip().rsplit("+", 1)
            frames.setdefault(file, set()).add(offset)
    names = {}  # (file, offset) -> [(function, where)], innermost inlined frame first
    for file, offsets in frames.items():
        offsets = sorted(offsets)
        out = subprocess.run(["addr2line", "-a", "-i", "-C", "-f", "-e", file] + offsets, capture_output=True,
                             text=True).stdout.splitlines()
        entries, function, n = None, None, 0
        for line in out:
            if line.startswith("0x"):
                entries = names[(file, offsets[n])] = []
                function, n = None, n + 1
            elif function is None:
                function = line.replace("(anonymous namespace)::", "").split("(")[0]
            else:
                entries.append((function, line.split(" ")[0]))
                function = None
    sites = []
    for block in blocks:
        size = int(block.splitlines()[0])
        site = "?"
        for frame_text in block.splitlines()[1:]:
            file, offset = frame_text.strip().rsplit("+", 1)
            for function, where in names.get((file, offset), []):
                if any(part in where for part in ("/app/", "/core/", "/shell/", "/platform/", "/tests/harness/")):
                    site = f"{os.path.relpath(where.split(':')[0], SOURCE)}:{where.split(':')[1]} {function}"
                    break
            if site != "?":
                break
        sites.append((site, size))
    return sites


def count_allocations(build, port):
    """Runs the one-link case with every message-sized allocation reported."""
    with tempfile.TemporaryDirectory() as tmp:
        shim = os.path.join(tmp, "big_allocations.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", shim, os.path.join(SOURCE, "bench/big_allocations.c"),
                        "-ldl"], check=True)
        report = os.path.join(tmp, "report")
        env = dict(os.environ, LD_PRELOAD=shim, BIG_ALLOCATION_BYTES=str(SIZE * 9 // 10))
        with open(report, "w") as err:
            run_case(build, port, CASES[0], env=env, stderr=err)
        with open(report) as f:
            sites = allocation_sites(f.read())
    print(f"| allocations of at least 0.9 x the message while one {SIZE // 1000000} MB link is handled | size |")
    print("|---|---|")
    for site, size in sites:
        print(f"| {site} | {size / 1e6:.1f} MB |")
    print(f"| in all | {len(sites)} |")


def main():
    build = next((a for a in sys.argv[1:] if not a.startswith("--")), "build")
    with tempfile.TemporaryDirectory() as tmp:
        portal = start_portal(tmp, {"/inv": {"body": invoice_page()}})
        port = portal.port
        try:
            if "--allocations" in sys.argv:
                count_allocations(build, port)
                return
            rows = []
            for case in CASES:
                rows.append(run_case(build, port, case))
                print(rows[-1], file=sys.stderr)
        finally:
            portal.close()
    print("| case | sent | idle RSS | peak RSS | (peak - idle) / sent | handled in | handshakes meanwhile: n, "
          "median / worst | idle handshake | result of the long link |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['case']} | {r['sent_mb']:.0f} MB | {r['baseline_mib']:.1f} MiB | {r['peak_mib']:.1f} MiB | "
              f"{r['over_sent']:.2f} | {r['handled_s']:.2f} s | {r['handshakes']}, {r['handshake_median_ms']:.1f} / "
              f"{r['handshake_worst_ms']:.1f} ms | {r['idle_handshake_ms']:.1f} ms | {', '.join(r['results']) or '-'} |")


if __name__ == "__main__":
    main()
