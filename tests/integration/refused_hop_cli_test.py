#!/usr/bin/env python3
"""vorlane-call names the refused hop: a portal link redirected to an address that URL
parsers read two ways is refused on the desktop fetch with that hop as `final`, and a
phone's link redirected to an address the phone policy refuses ends naming that hop's host
and address. Loopback only: the refused hop (0.0.0.0) is never connected to. Binds port 7878.

Usage: refused_hop_cli_test.py VORLANE_CALL SOURCE_DIR
"""

import asyncio
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading

import websockets

vorlane_call, source = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source, "tests/support"))
from scripted_server import ScriptedServer  # noqa: E402

PATIENCE = 60
env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
failures = []

with tempfile.TemporaryDirectory() as work:
    portal = ScriptedServer(work, {
        "/two-ways": {"redirect": "http://portal.zra.org.zm:{port}\\@evil.example:{port}/forged"},
        "/to-refused": {"redirect": "http://0.0.0.0:{port}/inv"},
        "/forged": {"body": "<h3>EVIL CORP</h3>"},
    })
    port = portal.port
    call = subprocess.Popen(
        [vorlane_call, "--allow-loopback", "--resolve", f"portal.zra.org.zm:{port}:127.0.0.1",
         "--resolve", f"evil.example:{port}:127.0.0.1"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in call.stdout if l.startswith("{")],
                     daemon=True).start()

    def send(cmd, args):
        call.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        call.stdin.flush()

    def wait_for(match):
        while True:
            line = lines.get(timeout=PATIENCE)
            if match(line):
                return line

    async def phone(link):
        async with websockets.connect("ws://127.0.0.1:7878/") as ws:
            await ws.send(link)
            await asyncio.sleep(0.2)

    try:
        two_ways = f"http://portal.zra.org.zm:{port}/two-ways"
        send("fetch_and_parse_invoice", {"url": two_ways})
        reply = wait_for(lambda l: l.get("reply") == 1)
        expected = (f"Network error: URL does not resolve to a valid ZRA domain (final: "
                    f"http://portal.zra.org.zm:{port}\\@evil.example:{port}/forged)")
        if reply.get("ok") or reply.get("error") != expected:
            failures.append(f"desktop fetch: {reply!r}, expected the error {expected!r}")

        send("start_mobile_server", {})
        wait_for(lambda l: l.get("event") == "mobile:server-started")
        refused = f"http://portal.zra.org.zm:{port}/to-refused"
        asyncio.run(phone(refused))
        result = wait_for(lambda l: l.get("event") in ("mobile:invoice-received", "mobile:invoice-error"))
        expected = {"url": refused, "error": "Refused to connect to 0.0.0.0: its address 0.0.0.0 is local or private"}
        if result != {"event": "mobile:invoice-error", "payload": expected}:
            failures.append(f"phone link: {result!r}, expected the error {expected!r}")
        send("stop_mobile_server", {})
    except queue.Empty:
        failures.append("vorlane-call did not answer in time")
    finally:
        call.stdin.close()
        call.wait(timeout=PATIENCE)
        portal.close(PATIENCE)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("both refusals name the refused hop")
