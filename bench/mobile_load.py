#!/usr/bin/python3
"""Load on the mobile link, loopback only, bounded in count and time.

200 phones each send 20 distinct links to a loopback keep-alive portal
(bench/keepalive_portal.py, one asyncio process) that answers at once;
every fifth phone drops its TCP connection right after sending; 500 idle sockets stay
open throughout. Reports links/second against curl's own parallel mode fetching the same
number of pages from the same portal in the same run (the baseline), handshake latency
percentiles under load (against the idle handshake measured first, in the same run) and
the peak memory of vorlane-call, and checks that every link gives exactly one result event
after its own processing event and that the phone count ends at 0. One thread reads the
desktop's output in large pieces and keeps the tally itself, so the figure is the desktop's
and not this reader's.

Usage: bench/mobile_load.py BUILD_DIR   (binds 127.0.0.1:7878; needs python3-websockets)
"""

import asyncio
import fcntl
import json
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time

import websockets

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PHONES, LINKS_EACH, IDLE, DROP_EVERY = 200, 20, 500, 5
PORTAL_DELAY = 0.0
DEADLINE = 600  # seconds for the whole run
CURL_PARALLEL = 300  # the most curl's parallel mode runs at once
URI = "ws://127.0.0.1:7878/"


class Portal:
    def __init__(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "bench/keepalive_portal.py"),
             os.path.join(SOURCE, "tests/fixtures/pages/complete_invoice.html"), str(PORTAL_DELAY)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, preexec_fn=raise_descriptor_limit)
        self.port = int(self.proc.stdout.readline())

    def close(self, timeout):
        self.proc.stdin.close()
        self.proc.wait(timeout=timeout)


def start_portal(tmp):
    return Portal()


def raise_descriptor_limit():
    # 700 phone connections and the portal transfers together pass the usual soft limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))


def curl_parallel(portal_port, count, tmp):
    """Seconds curl --parallel takes for `count` distinct pages of the portal."""
    config = os.path.join(tmp, "curl.cfg")
    with open(config, "w", encoding="ascii") as f:
        for i in range(count):
            f.write(f'url = "http://127.0.0.1:{portal_port}/inv?curl={i}"\noutput = "/dev/null"\n')
    start = time.perf_counter()
    subprocess.run(["curl", "--parallel", "--parallel-max", str(CURL_PARALLEL), "--no-progress-meter", "--fail",
                    "--noproxy", "*", "--config", config], check=True, timeout=DEADLINE,
                   preexec_fn=raise_descriptor_limit)
    return time.perf_counter() - start


DECODER = json.JSONDecoder()


def url_of(event_line):
    """The payload's url, its first field, read without decoding the rest of the line."""
    at = event_line.index(b'"url":') + 6
    return DECODER.raw_decode(event_line[at:].decode())[0]


class Tally:
    """What the desktop's events say, kept by the one thread that reads its output."""

    def __init__(self):
        self.changed = threading.Condition()
        self.processing, self.results, self.order_faults, self.disconnections = set(), {}, 0, []
        self.outcomes = {}  # url -> the error text of its result, or "received"
        self.started = False
        self.last_result = None  # when the reader saw the latest result event
        self.reader_cpu_at_last_result = 0.0  # the reader's CPU seconds then

    def add(self, lines, seen):
        with self.changed:
            for line in lines:
                if not line.startswith(b'{"event":"mobile:'):
                    continue
                name = line[10:line.index(b'"', 10)].decode()
                if name == "mobile:invoice-received":
                    url = url_of(line)  # the invoice behind it is never decoded
                    self.outcomes[url] = "received"
                elif name in ("mobile:invoice-processing", "mobile:invoice-error"):
                    payload = json.loads(line)["payload"]
                    url = payload["url"]
                    if name == "mobile:invoice-processing":
                        self.processing.add(url)
                        continue
                    self.outcomes[url] = payload["error"]
                else:
                    if name == "mobile:client-disconnected":
                        self.disconnections.append(json.loads(line)["payload"])
                    elif name == "mobile:server-started":
                        self.started = True
                    continue
                self.order_faults += url not in self.processing
                self.results[url] = self.results.get(url, 0) + 1
                self.last_result, self.reader_cpu_at_last_result = seen, time.thread_time()
            self.changed.notify_all()

    def wait_for(self, ready, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: ready(self), timeout):
                raise TimeoutError("the desktop's events did not come in time")


class Desktop:
    def __init__(self, build, port):
        self.proc = subprocess.Popen(
            [os.path.join(build, "bin/vorlane-call"), "--allow-loopback", "--resolve",
             f"portal.zra.org.zm:{port}:127.0.0.1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=raise_descriptor_limit)
        self.tally = Tally()
        self.reader_cpu = 0.0  # CPU seconds the reader thread has used
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # Large reads and the tally kept here, with no hand-off per event, so that the
        # reader keeps up with the desktop and the time measured is the desktop's: a 1 MiB
        # pipe, and after a short read a pause of 2 ms (far less than the desktop takes to
        # fill the pipe), so that each read takes many lines at once.
        fd, rest = self.proc.stdout.fileno(), b""
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 1 << 20)
        while chunk := os.read(fd, 1 << 20):
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            self.tally.add(lines, time.perf_counter())
            self.reader_cpu = time.thread_time()
            if len(chunk) < 1 << 18:
                time.sleep(0.002)

    def send(self, cmd):
        self.proc.stdin.write((json.dumps({"cmd": cmd, "args": {}}) + "\n").encode())
        self.proc.stdin.flush()

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat", encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime

    def peak_memory_kib(self):
        with open(f"/proc/{self.proc.pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0


def source(group, n):
    """Peers come from many loopback addresses, as phones on a LAN do: 50 per address, within
    the server's limit per address."""
    return (f"127.0.{group}.{n // 50 + 1}", 0)


async def handshake(uri, local_addr):
    start = time.perf_counter()
    ws = await websockets.connect(uri, ping_interval=None, max_queue=None, local_addr=local_addr)
    return ws, time.perf_counter() - start


async def phone(n, portal_port, latencies):
    ws, took = await handshake(URI, source(1, n))
    latencies.append(took)
    links = [f"http://portal.zra.org.zm:{portal_port}/inv?phone={n}&link={i}" for i in range(LINKS_EACH)]
    for link in links:
        await ws.send(link)
    if n % DROP_EVERY == 0:
        ws.transport.abort()
    else:
        await ws.close()
    return links


async def load(portal_port):
    idle_latencies = []
    idle = []
    for i in range(IDLE):
        ws, took = await handshake(URI, source(2, i))
        idle.append(ws)
        idle_latencies.append(took)
    latencies = []
    started = time.perf_counter()
    sent = await asyncio.gather(*(phone(n, portal_port, latencies) for n in range(PHONES)))
    return idle, idle_latencies, latencies, started, [link for links in sent for link in links]


async def wait_for(desktop, ready):
    await asyncio.to_thread(desktop.tally.wait_for, ready, DEADLINE)


async def drive(desktop, portal_port):
    idle, idle_latencies, latencies, started, links = await load(portal_port)
    await wait_for(desktop, lambda t: len(t.results) >= len(links))
    finished = desktop.tally.last_result
    await asyncio.gather(*(ws.close() for ws in idle))
    await wait_for(desktop, lambda t: len(t.disconnections) >= PHONES + IDLE)
    t = desktop.tally
    with t.changed:
        return idle_latencies, latencies, links, dict(t.results), t.order_faults, list(t.disconnections), started, finished


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
    raise_descriptor_limit()  # this client holds 700 connections too
    with tempfile.TemporaryDirectory() as tmp:
        portal = start_portal(tmp)
        portal_port = portal.port
        # The baseline's better of two runs, one before and one after the desktop's.
        baseline = curl_parallel(portal_port, PHONES * LINKS_EACH, tmp)
        desktop = Desktop(build, portal_port)
        try:
            desktop.send("start_mobile_server")
            desktop.tally.wait_for(lambda t: t.started, 30)
            cpu_before, reader_before = desktop.cpu_seconds(), desktop.reader_cpu
            run = asyncio.run(asyncio.wait_for(drive(desktop, portal_port), DEADLINE))
            cpu = desktop.cpu_seconds() - cpu_before
            reader_cpu = desktop.tally.reader_cpu_at_last_result - reader_before
            idle_latencies, latencies, links, results, order_faults, counts, started, finished = run
            received_all = len(results)
            connected = PHONES + IDLE
            peak = desktop.peak_memory_kib()
            desktop.send("stop_mobile_server")
        finally:
            desktop.proc.stdin.close()
            desktop.proc.wait(timeout=60)
            baseline = min(baseline, curl_parallel(portal_port, PHONES * LINKS_EACH, tmp))
            portal.close(60)

    once = sum(1 for n in results.values() if n == 1)
    idle_p50 = percentile(idle_latencies, 50)
    print(f"links sent: {len(links)}, results: {received_all}, exactly one result: {once}, "
          f"result before its processing event: {order_faults}")
    rate = len(links) / (finished - started)
    curl_rate = len(links) / baseline
    print(f"links/second: {rate:.1f} (portal delay {PORTAL_DELAY * 1000:.0f} ms); curl --parallel "
          f"(at most {CURL_PARALLEL} at once) on the same portal: {curl_rate:.1f}/s; ratio {rate / curl_rate:.2f}")
    for p in (50, 90, 99):
        v = percentile(latencies, p)
        print(f"handshake p{p} under load: {v * 1000:.2f} ms ({v / idle_p50:.1f} x idle p50 "
              f"{idle_p50 * 1000:.2f} ms)")
    print(f"CPU of vorlane-call per link: {cpu / len(links) * 1000:.2f} ms (handshakes and disconnections included)")
    print(f"CPU of this bench's reader of the desktop's output: {reader_cpu:.2f} s "
          f"in {finished - started:.2f} s of load")
    print(f"peak memory (VmHWM) of vorlane-call: {peak / 1024:.1f} MiB")
    print(f"disconnections: {len(counts)} of {connected}, smallest count reported: {min(counts) if counts else None}, "
          f"zero reported: {0 in counts}")
    ok = (once == len(links) and received_all == len(links) and order_faults == 0
          and len(counts) == connected and 0 in counts and counts.count(0) >= 1)
    print("checks:", "passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
