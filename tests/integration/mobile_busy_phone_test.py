#!/usr/bin/env python3
"""A busy phone is still heard: a phone with the websockets library's keep-alive set to a
ping every 5 s and a 10 s time-out sends 12 links to a portal that holds every request
beyond the fetch's time-out (shortened here to 20 s, still longer than the phone's ping
time-out). The phone's links fill its places (6 here) and wait in its queue for two rounds
of time-outs; its pings are answered meanwhile, so it stays connected, and every link ends
with one processing event, in the order sent, and one error event. Runs in a network
namespace of its own (loopback only)."""

import asyncio
import os
import tempfile

import websockets

from mobile_lan import run_in_own_network
from mobile_support import PATIENCE, Desktop, start_portal

BIN = os.environ["VORLANE_BIN_DIR"]
HOST = "portal.zra.org.zm"
LINKS, PLACES, FETCH_TIMEOUT_MS = 12, 6, 20_000
TIMED_OUT = "The request to ZRA timed out. ZRA's servers may be slow or overloaded. Please try again in a few minutes."


async def busy_phone(desktop, links):
    async with websockets.connect("ws://127.0.0.1:7878/", ping_interval=5, ping_timeout=10,
                                  open_timeout=PATIENCE) as ws:
        for link in links:
            await ws.send(link)
        # Two rounds of held requests: far longer than the phone's ping time-out.
        await asyncio.to_thread(desktop.wait_event, "mobile:invoice-error", len(links))
        assert not ws.closed, f"the phone closed its connection: {ws.close_code} {ws.close_reason}"
        await ws.ping()


def main():
    run_in_own_network()
    with tempfile.TemporaryDirectory() as tmp:
        release = os.path.join(tmp, "release")
        portal = start_portal(tmp, {"/held": {"body": "never sent", "hold_until": release}})
        args = ["--allow-loopback", "--resolve", f"{HOST}:{portal.port}:127.0.0.1",
                "--links-per-phone", str(PLACES), "--fetch-timeout", str(FETCH_TIMEOUT_MS)]
        desktop = Desktop(BIN, args)
        try:
            desktop.reply(desktop.call("start_mobile_server"))
            desktop.wait_event("mobile:server-started")
            links = [f"http://{HOST}:{portal.port}/held?n={i}" for i in range(LINKS)]
            asyncio.run(asyncio.wait_for(busy_phone(desktop, links), PATIENCE + 3 * FETCH_TIMEOUT_MS / 1000))
            # It stayed connected until it closed, after every link had ended.
            assert desktop.wait_event("mobile:client-disconnected") == [0]
            items = desktop.snapshot()
            gone = next(n for n, i in enumerate(items) if isinstance(i, dict)
                        and i.get("event") == "mobile:client-disconnected")
            processing = [i["payload"]["url"] for i in items if isinstance(i, dict)
                          and i.get("event") == "mobile:invoice-processing"]
            errors = [(n, i["payload"]) for n, i in enumerate(items) if isinstance(i, dict)
                      and i.get("event") == "mobile:invoice-error"]
            assert processing == links, processing
            assert sorted(e["url"] for _, e in errors) == sorted(links), errors
            assert all(e["error"] == TIMED_OUT for _, e in errors), errors
            assert all(n < gone for n, _ in errors)
            assert not [i for i in items if isinstance(i, dict) and i.get("event") == "mobile:invoice-received"]
        finally:
            desktop.close()
            open(release, "w").close()
            portal.close()
    print("mobile busy phone: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
