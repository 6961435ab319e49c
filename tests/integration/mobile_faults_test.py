#!/usr/bin/env python3
"""The phone server under faults, through vorlane-call against a loopback portal: Stop ends
the phones of its run while their links in flight still report; a close message ends a
connection at once although the phone lingers; a half-sent request is dropped after the
handshake time-out; thousands of half-open or idle connections leave room for the commands
and for a real phone; thousands of connections from one address lock no other address out,
nor the newest of their own."""

import asyncio
import os
import resource
import socket
import tempfile

import websockets

from mobile_support import PATIENCE, UPGRADE, Desktop, RawPhone, frame, invoice_page, start_portal

BIN = os.environ["VORLANE_BIN_DIR"]
HOST = "portal.zra.org.zm"
HALF_OPEN, IDLE = 2000, 3000
CROWD = 4200  # from one address, beyond the limit of 64 per address


def is_event(name):
    return lambda item: isinstance(item, dict) and item.get("event") == name


def started(desktop, runs):
    desktop.reply(desktop.call("start_mobile_server"))
    desktop.wait_event("mobile:server-started", runs)


def stop_ends_the_runs_phones(desktop, portal_port):
    started(desktop, 1)
    a, b = RawPhone().handshake(), RawPhone().handshake()
    desktop.wait_event("mobile:client-connected", 2)
    slow = f"http://{HOST}:{portal_port}/slow"
    a.send(frame(1, slow.encode()))
    desktop.wait_event("mobile:invoice-processing")

    stop = desktop.call("stop_mobile_server")
    desktop.reply(stop)
    items = desktop.snapshot()
    at_reply = desktop.index(lambda i: isinstance(i, dict) and i.get("reply") == stop)
    # Both phones were counted out, down to 0, before the reply; the desktop closed them
    # without sending anything.
    left = sorted(i["payload"] for i in items[:at_reply] if is_event("mobile:client-disconnected")(i))
    assert left == [0, 1], left
    assert a.read_to_end() == b"" and b.read_to_end() == b""
    try:
        b.send(frame(1, f"http://{HOST}:{portal_port}/after-stop".encode()))
    except OSError:
        pass
    # The link in flight from a still ends with its one result, after the stop.
    received = desktop.wait_event("mobile:invoice-received")
    assert [r["url"] for r in received] == [slow], received
    assert desktop.index(is_event("mobile:invoice-received")) > at_reply


def close_and_half_requests_end_at_once(desktop, portal_port):
    started(desktop, 2)
    phone = RawPhone().handshake()
    desktop.wait_event("mobile:client-connected", 3)
    phone.send(frame(8, b"\x03\xe8"))  # a close message; the phone then lingers
    desktop.wait_log(f"[INFO] Client {phone.address} sent close")
    assert desktop.wait_event("mobile:client-disconnected", 3)[-1] == 0
    assert phone.read_to_end() == b"\x88\x02\x03\xe8"  # the close reply, then the end

    half = RawPhone()
    half.send(UPGRADE[:30])
    assert half.read_to_end() == b""
    desktop.wait_log(f"WebSocket handshake failed for {half.address}: IO error: Connection timed out (os error 110)")

    link = f"http://{HOST}:{portal_port}/inv"
    RawPhone().handshake().send(frame(1, link.encode()))
    received = desktop.wait_event("mobile:invoice-received", 2)
    assert received[-1]["invoice"]["invoice_number"] == "INV-2026-0042", received[-1]
    assert len(desktop.wait_event("mobile:client-connected", 4)) == 4  # none for the half request
    assert not [i for i in desktop.snapshot() if "after-stop" in str(i)]


async def deliver(link, source):
    async with websockets.connect("ws://127.0.0.1:7878/", open_timeout=PATIENCE, local_addr=(source, 0)) as ws:
        await ws.send(link)


def phone_delivers(desktop, link, count, source="127.0.0.1"):
    asyncio.run(asyncio.wait_for(deliver(link, source), PATIENCE))
    received = desktop.wait_event("mobile:invoice-received", count)
    assert [r["url"] for r in received][-1] == link, received


def connect_from(source):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", 7878))
    return s


def spread(n, third):
    """Loopback source addresses 127.0.third.1.. with 50 peers each, within the address limit."""
    return [f"127.0.{third}.{i // 50 + 1}" for i in range(n)]


def connections_leave_room(desktop, portal_port):
    started(desktop, 1)
    half_open = []
    for source in spread(HALF_OPEN, 1):
        s = connect_from(source)
        s.sendall(UPGRADE[:40])
        half_open.append(s)
    desktop.wait_log("New WebSocket connection from", HALF_OPEN)
    phone_delivers(desktop, f"http://{HOST}:{portal_port}/inv?first", 1)
    for s in half_open:
        s.close()
    desktop.wait_log(": WebSocket protocol error: Handshake not finished", HALF_OPEN)

    idle = [connect_from(source) for source in spread(IDLE, 2)]
    desktop.wait_log("New WebSocket connection from", HALF_OPEN + 1 + IDLE)
    defaults = desktop.reply(desktop.call("get_default_settings"))
    assert desktop.reply(desktop.call("save_settings", {"settings": defaults})) is None
    desktop.reply(desktop.call("increment_scan_count"))
    phone_delivers(desktop, f"http://{HOST}:{portal_port}/inv?second", 2)
    for s in idle:
        s.close()


def one_address_locks_no_one_out(desktop, portal_port):
    crowd = [connect_from("127.0.0.2") for _ in range(CROWD)]
    # Accepted in order: once this phone is served, every peer of the crowd was dealt with.
    phone_delivers(desktop, f"http://{HOST}:{portal_port}/inv?third", 3, source="127.0.0.3")
    lines = [i for i in desktop.snapshot() if isinstance(i, str)]
    # Each newcomer of the crowd took the place of its address's oldest idle connection, so
    # that no more than 64 of them were ever open, and none was refused.
    assert len([i for i in lines if "New WebSocket connection from: 127.0.0.2:" in i]) == CROWD
    made_room = [i for i in lines if "per address reached for 127.0.0.2: closing its oldest idle connection" in i]
    assert len(made_room) == CROWD - 64, len(made_room)
    assert "[WARN] WebSocket connection limit of 64 per address reached for 127.0.0.2: closing its oldest idle " \
        "connection 127.0.0.2:%d" % crowd[0].getsockname()[1] in made_room[0], made_room[0]
    assert not [i for i in lines if "its new connections are closed" in i]
    crowd[0].settimeout(PATIENCE)
    assert crowd[0].recv(16) == b""  # closed for room, with nothing sent
    # The newest of the crowd is still served.
    crowd[-1].settimeout(PATIENCE)
    crowd[-1].sendall(UPGRADE)
    assert crowd[-1].recv(12) == b"HTTP/1.1 101"
    for s in crowd:
        s.close()


def low_soft_limit():
    # The desktop starts as a default session would: 1024 descriptors unless it raises them.
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 8192))


def main():
    # This process holds every peer's socket.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(hard, HALF_OPEN + IDLE + CROWD + 1000)
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, wanted))
    with tempfile.TemporaryDirectory() as tmp:
        portal = start_portal(tmp, {"/inv": {"body": invoice_page()},
                                          "/slow": {"body": invoice_page(), "stall_before_head": 1.0}})
        port = portal.port
        common = ["--allow-loopback", "--resolve", f"{HOST}:{port}:127.0.0.1"]
        try:
            desktop = Desktop(BIN, common + ["--handshake-timeout", "1000"])
            try:
                stop_ends_the_runs_phones(desktop, port)
                close_and_half_requests_end_at_once(desktop, port)
            finally:
                desktop.close()
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"))
            desktop = Desktop(BIN, common, env=env, preexec_fn=low_soft_limit)
            try:
                connections_leave_room(desktop, port)
                one_address_locks_no_one_out(desktop, port)
            finally:
                desktop.close()
        finally:
            portal.close()
    print("mobile faults: 4 passed, 0 failed")


if __name__ == "__main__":
    main()
