#!/usr/bin/python3
"""Memory of the desktop under phone links to large pages, loopback only.

8 phones each send 8 links (64 in flight, the bound in all) to pages of 64 MiB, the most a
body may hold, served by the scripted loopback server (tests/support/test_server.py), then a
ninth phone sends an ordinary invoice link. Run once with the links on a host outside the
portal's domain (127.0.0.1) and once under a portal name (portal.zra.org.zm through
--resolve). For each it gives the peak memory of vorlane-call (VmHWM, reset before the
links) over its resident memory before them, the time until the last result, and how the
links ended.

Usage: bench/link_pages.py BUILD_DIR   (binds 127.0.0.1:7878; needs python3-websockets)
"""

import asyncio
import collections
import os
import sys
import tempfile
import time

import websockets

BENCH = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from mobile_load import Desktop  # noqa: E402
from scripted_server import ScriptedServer  # noqa: E402

PHONES, LINKS_EACH, PAGE_BYTES = 8, 8, 64 << 20
DEADLINE = 600
URI = "ws://127.0.0.1:7878/"


def status_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


async def send(links_per_phone):
    phones = [await websockets.connect(URI, ping_interval=None) for _ in links_per_phone]
    for ws, links in zip(phones, links_per_phone):
        for link in links:
            await ws.send(link)
    return phones


async def run(desktop, portal, host):
    mark = f"case={host}"
    flood = [[portal.url(f"/big?{mark}&p={p}&i={i}", host) for i in range(LINKS_EACH)] for p in range(PHONES)]
    invoice = portal.url(f"/inv?{mark}", "portal.zra.org.zm")
    pid = desktop.proc.pid
    with open(f"/proc/{pid}/clear_refs", "w", encoding="ascii") as f:
        f.write("5")
    before = status_kib(pid, "VmRSS:")
    started = time.perf_counter()
    phones = await send(flood + [[invoice]])
    links = [link for links in flood for link in links] + [invoice]
    await asyncio.to_thread(desktop.tally.wait_for, lambda t: all(link in t.outcomes for link in links), DEADLINE)
    took = desktop.tally.last_result - started
    peak = status_kib(pid, "VmHWM:")
    with desktop.tally.changed:
        ends = collections.Counter(desktop.tally.outcomes[link][:60] for link in links[:-1])
        genuine = desktop.tally.outcomes[invoice]
    await asyncio.gather(*(ws.close() for ws in phones))
    print(f"{host}: peak {(peak - before) / 1024:.0f} MiB over {before / 1024:.0f} MiB resident, "
          f"last result after {took:.2f} s; the invoice from the ninth phone: {genuine}")
    for text, n in ends.most_common():
        print(f"    {n} x {text}")
    return genuine == "received"


async def both(desktop, portal):
    outside = await run(desktop, portal, "127.0.0.1")
    return await run(desktop, portal, "portal.zra.org.zm") and outside


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(SOURCE, "tests/fixtures/pages/complete_invoice.html"), encoding="utf-8") as f:
            page = f.read()
        portal = ScriptedServer(tmp, {"/big": {"body": " ", "repeat": PAGE_BYTES}, "/inv": {"body": page}})
        desktop = Desktop(build, portal.port)
        try:
            desktop.send("start_mobile_server")
            desktop.tally.wait_for(lambda t: t.started, 30)
            ok = asyncio.run(both(desktop, portal))
        finally:
            desktop.proc.stdin.close()
            desktop.proc.wait(timeout=60)
            portal.close()
    print("checks:", "passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
