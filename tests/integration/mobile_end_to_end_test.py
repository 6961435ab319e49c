#!/usr/bin/env python3
"""A phone delivers an invoice link through vorlane-call's mobile server on port 7878;
the portal is a loopback test server reached by name through --resolve."""

import asyncio
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading

import websockets

SOURCE = os.environ["VORLANE_SOURCE_DIR"]
BIN = os.environ["VORLANE_BIN_DIR"]
PATIENCE = 20


def start_portal(tmp):
    with open(os.path.join(SOURCE, "tests/fixtures/pages/complete_invoice.html"), encoding="utf-8") as f:
        page = f.read()
    script = os.path.join(tmp, "routes.json")
    with open(script, "w", encoding="utf-8") as f:
        json.dump({"routes": {"/inv": {"body": page}}}, f)
    portal = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests/integration/test_server.py"),
                               "--script", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = portal.stdout.readline().split()
    assert line[0] == "PORT", line
    return portal, int(line[1])


class Harness:
    def __init__(self, args):
        self.proc = subprocess.Popen([os.path.join(BIN, "vorlane-call")] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("{"):
                self.lines.put(json.loads(line))

    def send(self, cmd):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": {}}) + "\n")
        self.proc.stdin.flush()

    def wait_event(self, name):
        while True:
            for item in self.seen:
                if item.get("event") == name:
                    self.seen.remove(item)
                    return item["payload"]
            self.seen.append(self.lines.get(timeout=PATIENCE))

    def events_in_order(self):
        return [item["event"] for item in self.seen if "event" in item]


async def play_phone(link):
    async with websockets.connect("ws://127.0.0.1:7878/") as ws:
        await ws.send("  " + link + "\u00a0\n")
        await ws.send(b"binary is ignored")
        await ws.ping()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        portal, port = start_portal(tmp)
        host = "portal.zra.org.zm"
        harness = Harness(["--allow-loopback", "--resolve", f"{host}:{port}:127.0.0.1"])
        try:
            harness.send("start_mobile_server")
            assert harness.wait_event("mobile:server-started") is None
            link = f"http://{host}:{port}/inv"
            asyncio.run(asyncio.wait_for(play_phone(link), PATIENCE))
            assert harness.wait_event("mobile:client-connected") == 1
            assert harness.wait_event("mobile:invoice-processing") == {"url": link}
            received = harness.wait_event("mobile:invoice-received")
            assert received["url"] == link, received
            invoice = received["invoice"]
            assert invoice["source_url"] == link
            assert invoice["company_name"] == "Kafue & Sons Trading Ltd", invoice
            assert invoice["invoice_number"] == "INV-2026-0042", invoice
            assert len(invoice["line_items"]) == 2
            assert harness.wait_event("mobile:client-disconnected") == 0
            harness.send("stop_mobile_server")
        finally:
            harness.proc.stdin.close()
            harness.proc.wait(timeout=PATIENCE)
            portal.stdin.close()
            portal.terminate()
            portal.wait(timeout=PATIENCE)
    print("mobile end to end: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
