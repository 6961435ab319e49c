#!/usr/bin/env python3
"""vorlane-call fetches and parses an invoice page from the loopback HTTPS portal.

Usage: fetch_invoice_cli_test.py VORLANE_CALL SOURCE_DIR
The portal's host name reaches 127.0.0.1 only through --resolve; its certificate comes
from a CA made for this run and passed with --cacert.
"""

import json
import os
import subprocess
import sys
import tempfile

vorlane_call, source_dir = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source_dir, "tests/support"))
from scripted_server import ScriptedServer  # noqa: E402

env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
fixture = os.path.join(source_dir, "tests/fixtures/pages/complete_invoice.html")
with open(fixture, "rb") as f:
    page = f.read()

with tempfile.TemporaryDirectory() as work:
    with ScriptedServer(work, {
        "/verify?id=1": {"redirect": "/invoice"},
        "/invoice": {"headers": [["Content-Type", "text/html"]], "body_hex": page.hex()},
    }, tls=os.path.join(work, "tls")) as server:
        port = server.port
        link = "https://portal.zra.org.zm:%d/verify?id=1" % port
        call = subprocess.run(
            [vorlane_call, "--resolve", "portal.zra.org.zm:%d:127.0.0.1" % port,
             "--cacert", server.ca_file],
            input=json.dumps({"cmd": "fetch_and_parse_invoice", "args": {"url": link}}) + "\n",
            capture_output=True, text=True, timeout=60, env=env)

lines = call.stdout.splitlines()
replies = [json.loads(l) for l in lines if l.startswith('{"reply"')]
failures = []
if len(replies) != 1 or not replies[0]["ok"]:
    failures.append("expected one successful reply, got %r" % replies)
else:
    invoice = replies[0]["value"]
    if invoice["source_url"] != link:
        failures.append("source_url is %r, not the link sent" % invoice["source_url"])
    if not invoice["company_name"] or not invoice["total"]:
        failures.append("the page's company and total were not parsed: %r" % invoice)
    progress = ["[vorlane] fetch_and_parse_invoice called with url: " + link,
                "[vorlane] fetched HTML: %d bytes" % len(page),
                "[vorlane] parsed invoice: company=%s, total=%s" % (invoice["company_name"], invoice["total"])]
    for line in progress:
        if line not in lines:
            failures.append("missing progress line %r" % line)

if failures:
    print("\n".join(failures))
    print("--- stdout\n%s--- stderr\n%s" % (call.stdout, call.stderr))
    sys.exit(1)
print("fetched and parsed %s" % link)
