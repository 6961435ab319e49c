#!/usr/bin/env python3
"""A phone delivers an invoice link through vorlane-call's mobile server on port 7878;
the portal is a loopback test server reached by name through --resolve."""

import asyncio
import os
import tempfile

import websockets

from mobile_support import PATIENCE, Desktop, invoice_page, start_portal

BIN = os.environ["VORLANE_BIN_DIR"]


async def play_phone(link):
    async with websockets.connect("ws://127.0.0.1:7878/") as ws:
        await ws.send("  " + link + "\u00a0\n")
        await ws.send(b"binary is ignored")
        await ws.ping()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        portal = start_portal(tmp, {"/inv": {"body": invoice_page()}})
        port = portal.port
        host = "portal.zra.org.zm"
        desktop = Desktop(BIN, ["--allow-loopback", "--resolve", f"{host}:{port}:127.0.0.1"])
        try:
            desktop.call("start_mobile_server")
            assert desktop.wait_event("mobile:server-started") == [None]
            link = f"http://{host}:{port}/inv"
            asyncio.run(asyncio.wait_for(play_phone(link), PATIENCE))
            assert desktop.wait_event("mobile:client-connected") == [1]
            assert desktop.wait_event("mobile:invoice-processing") == [{"url": link}]
            received = desktop.wait_event("mobile:invoice-received")[0]
            assert received["url"] == link, received
            invoice = received["invoice"]
            assert invoice["source_url"] == link
            assert invoice["company_name"] == "Kafue & Sons Trading Ltd", invoice
            assert invoice["invoice_number"] == "INV-2026-0042", invoice
            assert len(invoice["line_items"]) == 2
            assert desktop.wait_event("mobile:client-disconnected") == [0]
            desktop.reply(desktop.call("stop_mobile_server"))
        finally:
            desktop.close()
            portal.close()
    print("mobile end to end: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
