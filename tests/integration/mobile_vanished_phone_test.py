#!/usr/bin/env python3
"""A phone on a LAN of its own (tests/integration/mobile_lan.py: the desktop, vorlane-call, at
10.77.0.1 and the phone at 10.77.0.2, in namespaces this test makes and that end with it)
vanishes without closing its connections; the desktop's TCP keep-alive (shortened here) finds
each one, which then ends as a read error with its disconnection event, and the count comes
back to the true number. A phone that comes back at once is not locked out by what it left
behind: at the address's cap its oldest idle connection makes room."""

import os
import socket
import struct

from mobile_lan import DESKTOP, PHONE, PhoneLan, run_in_own_network
from mobile_support import Desktop, RawPhone, frame

BIN = os.environ["VORLANE_BIN_DIR"]
PER_ADDRESS = 64
KEEP_ALIVE = "2:1:2"  # idle, interval (s), probes: a vanished phone is let go within 4 s


def is_event(name):
    return lambda item: isinstance(item, dict) and item.get("event") == name


def connect(lan, n):
    with lan.phone_side():
        return [RawPhone(host=DESKTOP).handshake() for _ in range(n)]


def destroy_unseen(lan, phones):
    """The phone loses its link and its sockets: nothing of their end reaches the desktop."""
    lan.phone_ip("link", "set", "vphone", "down")
    for p in phones:
        p.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # a reset, lost
        p.close()


def read_errors(desktop):
    return [i for i in desktop.snapshot() if isinstance(i, str) and f"WebSocket read error from {PHONE}:" in i]


def assert_each_ended_as_a_read_error(desktop, phones, texts):
    errors = read_errors(desktop)
    for p in phones:
        line = next((e for e in errors if f"from {p.address}: " in e), None)
        assert line is not None, f"no read error for {p.address}"
        assert line.split(f"from {p.address}: ", 1)[1] in texts, line


def vanished_phone_comes_back(desktop, lan):
    """64 connections, then the phone's link goes down with its sockets destroyed and comes back."""
    stale = connect(lan, PER_ADDRESS)
    assert len(desktop.wait_event("mobile:client-connected", PER_ADDRESS)) == PER_ADDRESS
    destroy_unseen(lan, stale)
    lan.phone_ip("link", "set", "vphone", "up")

    # The phone connects again at once: the oldest of its idle connections makes room.
    back = connect(lan, 1)[0]
    oldest = stale[0].address
    desktop.wait_log(f"[WARN] WebSocket connection limit of {PER_ADDRESS} per address reached for {PHONE}: "
                     f"closing its oldest idle connection {oldest}")
    # The others are found by keep-alive: the phone's system answers the probes with a reset.
    left = desktop.wait_event("mobile:client-disconnected", PER_ADDRESS)
    assert min(left) == 1, left
    assert_each_ended_as_a_read_error(desktop, stale[1:], {"IO error: Connection reset by peer (os error 104)"})
    assert not [e for e in read_errors(desktop) if oldest + ":" in e or back.address + ":" in e]
    # The phone that came back is still served, and its own close brings the count to 0.
    back.send(frame(8, b"\x03\xe8"))
    desktop.wait_log(f"[INFO] Client {back.address} sent close")
    assert desktop.wait_event("mobile:client-disconnected", PER_ADDRESS + 1)[-1] == 0
    back.close()


def phone_gone_for_good(desktop, lan):
    """The phone's link goes down and stays down: the probes go unanswered."""
    lan.phone_ip("link", "set", "vphone", "up")
    before = len(desktop.wait_event("mobile:client-disconnected", 0))
    phones = connect(lan, 3)
    desktop.wait_event("mobile:client-connected", PER_ADDRESS + 1 + 3)
    destroy_unseen(lan, phones)
    left = desktop.wait_event("mobile:client-disconnected", before + 3)[before:]
    assert min(left) == 0, left
    assert_each_ended_as_a_read_error(
        desktop, phones, {"IO error: Connection timed out (os error 110)", "IO error: No route to host (os error 113)"})


def main():
    run_in_own_network()
    with PhoneLan() as lan:
        desktop = Desktop(BIN, ["--keep-alive", KEEP_ALIVE])
        try:
            desktop.reply(desktop.call("start_mobile_server"))
            desktop.wait_event("mobile:server-started")
            vanished_phone_comes_back(desktop, lan)
            phone_gone_for_good(desktop, lan)
        finally:
            desktop.close()
    print("mobile vanished phone: 2 passed, 0 failed")


if __name__ == "__main__":
    main()
