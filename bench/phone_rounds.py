#!/usr/bin/python3
"""How one phone's links share the desktop's places: a lone phone sends SMALL links, then
LARGE links, to a loopback portal that answers each request after DELAY seconds
(bench/keepalive_portal.py, reached as portal.zra.org.zm through --resolve). Reports the
time from the first send to the last result event of each batch, best of ROUNDS, and the
ratio LARGE / SMALL; with enough places for the large batch it stays near 1.

Usage: bench/phone_rounds.py BIN_DIR [ROUNDS] [SMALL LARGE DELAY]
(binds 127.0.0.1:7878: run it in a private network namespace, e.g.
 unshare -n -- bash -c 'ip link set lo up && /usr/bin/python3 bench/phone_rounds.py build/bin')
"""

import asyncio
import os
import subprocess
import sys
import time

import websockets

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests/integration"))
from mobile_support import Desktop, PATIENCE  # noqa: E402

HOST = "portal.zra.org.zm"


async def play_phone(desktop, links, received_before):
    """Sends the links, then a ping, and stays connected until each link has its result;
    gives the seconds for the links and the ping's round trip."""
    async with websockets.connect("ws://127.0.0.1:7878/", open_timeout=PATIENCE, ping_interval=None) as ws:
        start = time.monotonic()
        for link in links:
            await ws.send(link)
        pong = await ws.ping()
        sent = time.monotonic()
        await pong
        ping_seconds = time.monotonic() - sent
        await asyncio.to_thread(desktop.wait_event, "mobile:invoice-received", received_before + len(links))
        return time.monotonic() - start, ping_seconds


def batch_seconds(desktop, portal_port, tag, n):
    received_before = len(desktop.wait_event("mobile:invoice-received", 0))
    links = [f"http://{HOST}:{portal_port}/inv?{tag}={i}" for i in range(n)]
    return asyncio.run(asyncio.wait_for(play_phone(desktop, links, received_before), PATIENCE))


def main():
    bin_dir = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    small, large, delay = (int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])) if len(sys.argv) > 5 else (8, 50, 1.0)
    page = os.path.join(SOURCE, "tests/fixtures/pages/complete_invoice.html")
    portal = subprocess.Popen([sys.executable, os.path.join(SOURCE, "bench/keepalive_portal.py"), page, str(delay)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(portal.stdout.readline())
    desktop = Desktop(bin_dir, ["--allow-loopback", "--resolve", f"{HOST}:{port}:127.0.0.1"])
    try:
        desktop.reply(desktop.call("start_mobile_server"))
        desktop.wait_event("mobile:server-started")
        best = {small: float("inf"), large: float("inf")}
        ping = {small: 0.0, large: 0.0}  # the slowest
        for r in range(rounds):
            for n in (small, large):
                seconds, ping_seconds = batch_seconds(desktop, port, f"r{r}n{n}", n)
                best[n] = min(best[n], seconds)
                ping[n] = max(ping[n], ping_seconds)
        print(f"{small} links: {best[small]:.2f} s, {large} links: {best[large]:.2f} s, "
              f"ratio {best[large] / best[small]:.2f} (portal delay {delay} s, best of {rounds}); "
              f"a ping sent behind them answered after at most {ping[small] * 1000:.0f} / {ping[large] * 1000:.0f} ms")
    finally:
        desktop.close()
        portal.stdin.close()
        portal.wait()


if __name__ == "__main__":
    main()
