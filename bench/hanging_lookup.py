#!/usr/bin/python3
"""How a name lookup that never gets an answer holds up other fetches, through vorlane-call.

Inside tests/support/in-hanging-resolver (whose name server takes questions and never
answers, so a lookup takes LOOKUP_SECONDS, 25 s): one desktop fetch of a name that must be
looked up, then, once its 10 s connect time-out has passed, a second desktop fetch of a
loopback page by address. Reports when the first fetch answered (its end) and how long the
second one waited for its answer, for --rounds rounds, each in a fresh vorlane-call.

Usage: bench/hanging_lookup.py BUILD_DIR [--rounds N]   (root: it makes the namespace)
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WRAPPER = os.path.join(SOURCE, "tests/support/in-hanging-resolver")
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from scripted_server import ScriptedServer  # noqa: E402

SECOND_FETCH_AT = 11.0  # just past the first fetch's 10 s connect time-out


def call(cmd, url):
    return json.dumps({"cmd": cmd, "args": {"url": url}}) + "\n"


def one_round(build, page_url):
    """Seconds from the start to each reply: {1: hanging fetch, 2: fetch by address}."""
    harness = os.path.join(build, "bin", "vorlane-call")
    proc = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    answered = {}
    start = time.monotonic()

    def read():
        for line in proc.stdout:
            if not line.startswith("{"):
                continue  # a progress line
            record = json.loads(line)
            if "reply" in record:
                answered[record["reply"]] = (time.monotonic() - start, record)

    reader = threading.Thread(target=read)
    reader.start()
    proc.stdin.write(call("fetch_and_parse_invoice", "https://portal.zra.org.zm/invoice"))
    proc.stdin.flush()
    time.sleep(SECOND_FETCH_AT)
    proc.stdin.write(call("fetch_and_parse_invoice", page_url))
    proc.stdin.close()
    reader.join()
    proc.wait()
    return answered


def inside(build, rounds):
    with tempfile.TemporaryDirectory() as folder:
        routes = {"/": {"body": "<html><body><p>no invoice here</p></body></html>"}}
        with ScriptedServer(folder, routes) as portal:
            page_url = portal.url("/")
            print("| round | hanging fetch answered after | its reply | fetch by address waited |")
            print("|---|---|---|---|")
            for n in range(1, rounds + 1):
                answered = one_round(build, page_url)
                hang_at, hang = answered[1]
                other_at, _ = answered[2]
                error = hang.get("error", "")
                print("| %d | %.2f s | %s | %.2f s |" % (n, hang_at, error[:40], other_at - SECOND_FETCH_AT),
                      flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.inside:
        inside(build, args.rounds)
        return
    subprocess.run([WRAPPER, sys.executable, os.path.abspath(__file__), build, "--rounds", str(args.rounds),
                    "--inside"], check=True)


if __name__ == "__main__":
    main()
