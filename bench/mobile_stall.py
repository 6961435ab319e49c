#!/usr/bin/python3
"""Memory held by phones stalled inside large messages, loopback only: PHONES raw phones each
send a 60 MB text message in 16 MiB frames and stop 1 MB before its end, then a websockets
phone delivers a link. Reports vorlane-call's peak resident memory over its idle size
(VmHWM after /proc/PID/clear_refs), how many stalled phones the desktop ended, and whether
the last phone's link was received.

Usage: bench/mobile_stall.py BUILD_DIR [PHONES]   (root, inside a private network namespace)
"""

import asyncio
import os
import sys
import tempfile
import threading

import websockets

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests/integration"))
import mobile_support  # noqa: E402
from mobile_support import Desktop, RawPhone, invoice_page, start_portal  # noqa: E402

mobile_support.PATIENCE = 300
HOST = "portal.zra.org.zm"
SIZE, FRAME, STALL_BEFORE_END = 60_000_000, 16 << 20, 1_000_000


def header(first, length):
    return bytes([first, 0x80 | 127]) + length.to_bytes(8, "big") + b"\0\0\0\0"  # zero mask


def stalled_message():
    """The frames of a SIZE message up to STALL_BEFORE_END bytes before its end."""
    out, left, first = [], SIZE, True
    while left > 0:
        n = min(FRAME, left)
        left -= n
        out.append(header((0x01 if first else 0x00) | (0x80 if left == 0 else 0), n))
        out.append(b"a" * (n - (STALL_BEFORE_END if left == 0 else 0)))
        first = False
    return out


def kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def send_all(phone, pieces):
    try:
        for piece in pieces:
            phone.sock.sendall(piece)
    except OSError:
        pass  # ended by the desktop


async def deliver(link):
    async with websockets.connect("ws://127.0.0.1:7878/", local_addr=("127.0.0.3", 0)) as ws:
        await ws.send(link)


def main():
    build = sys.argv[1]
    phones = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory() as tmp:
        portal = start_portal(tmp, {"/inv": {"body": invoice_page()}})
        desktop = Desktop(os.path.join(build, "bin"), ["--allow-loopback", "--resolve",
                                                       f"{HOST}:{portal.port}:127.0.0.1"])
        try:
            desktop.reply(desktop.call("start_mobile_server"))
            desktop.wait_event("mobile:server-started")
            idle = kib(desktop.proc.pid, "VmRSS")
            with open(f"/proc/{desktop.proc.pid}/clear_refs", "w") as f:
                f.write("5")
            pieces = stalled_message()
            raw = [RawPhone().handshake() for _ in range(phones)]
            senders = [threading.Thread(target=send_all, args=(p, pieces)) for p in raw]
            for s in senders:
                s.start()
            for s in senders:
                s.join()
            link = f"http://{HOST}:{portal.port}/inv?while-stalled"
            asyncio.run(asyncio.wait_for(deliver(link), 60))
            received = desktop.wait_event("mobile:invoice-received")
            peak = kib(desktop.proc.pid, "VmHWM")
            ended = len([i for i in desktop.snapshot() if isinstance(i, str) and "Space limit exceeded" in i])
            print(f"| {phones} phones x {SIZE // 1_000_000} MB, stalled {STALL_BEFORE_END // 1_000_000} MB before the "
                  f"end | idle {idle / 1024:.1f} MiB | peak {peak / 1024:.1f} MiB | growth {(peak - idle) / 1024:.1f} MiB "
                  f"| ended at the budget: {ended} | last phone's link received: {received[-1]['url'] == link} |")
            for p in raw:
                p.close()
        finally:
            desktop.close()
            portal.close()


if __name__ == "__main__":
    main()
