#!/usr/bin/env python3
"""A phone on a LAN of its own (tests/integration/mobile_lan.py: the desktop, vorlane-call, at
10.77.0.1 and the phone at 10.77.0.2, in namespaces this test makes and that end with it)
leaves connections behind: at the address's cap its oldest idle one makes room for a new one.
Then the phone vanishes without closing them, comes back and connects again at once; the
desktop's TCP keep-alive (shortened here) finds each one left behind, which ends as a read
error with its disconnection event, and the count comes back to the true number. Last, a
phone that stays gone is counted out as well."""

import os
import socket
import struct

from mobile_lan import DESKTOP, PHONE, PhoneLan, run_in_own_network
from mobile_support import Desktop, RawPhone, frame

BIN = os.environ["VORLANE_BIN_DIR"]
PER_ADDRESS = 64
KEEP_ALIVE = "2:1:2"  # idle, interval (s), probes: a vanished phone is let go within 4 s
RESET = "IO error: Connection reset by peer (os error 104)"
VANISHED = {RESET, "IO error: Connection timed out (os error 110)", "IO error: No route to host (os error 113)"}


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


def closed_for_room(desktop, phone):
    return [i for i in desktop.snapshot() if isinstance(i, str) and
            f"reached for {PHONE}: closing its oldest idle connection {phone.address}" in i]


def lingering_connections_make_room(desktop, lan):
    """64 connections the phone no longer uses, then a new one: the oldest makes room."""
    lingering = connect(lan, PER_ADDRESS)
    assert len(desktop.wait_event("mobile:client-connected", PER_ADDRESS)) == PER_ADDRESS
    newcomer = connect(lan, 1)[0]  # a handshake, where it was refused before
    desktop.wait_log(f"[WARN] WebSocket connection limit of {PER_ADDRESS} per address reached for {PHONE}: "
                     f"closing its oldest idle connection {lingering[0].address}")
    assert lingering[0].read_to_end() == b""  # closed with nothing sent
    # Counted out before or after the newcomer was counted in.
    assert desktop.wait_event("mobile:client-disconnected")[0] in (PER_ADDRESS - 1, PER_ADDRESS)
    return lingering[1:] + [newcomer]


def vanished_phone_comes_back(desktop, lan, open_phones):
    """The phone's link goes down with its sockets destroyed and comes back: the phone is
    admitted again at once, and keep-alive finds every connection it left behind."""
    left_before = len(desktop.wait_event("mobile:client-disconnected"))
    destroy_unseen(lan, open_phones)
    lan.phone_ip("link", "set", "vphone", "up")
    back = connect(lan, 1)[0]
    back_counted = desktop.wait_event("mobile:client-connected", PER_ADDRESS + 2)[-1]
    left = desktop.wait_event("mobile:client-disconnected", left_before + PER_ADDRESS)[left_before:]
    # Back to 1: the count never went below it, or it went to 0 just before the phone that
    # came back was counted.
    assert min(left) == 1 or (min(left) == 0 and back_counted == 1), (left, back_counted)
    # Each vanished one ended as a read error (the phone's system answered a probe with a
    # reset, or nothing answered), unless the phone's new connection closed it for room.
    ended_as_errors = [p for p in open_phones if not closed_for_room(desktop, p)]
    assert len(ended_as_errors) >= PER_ADDRESS - 1
    assert_each_ended_as_a_read_error(desktop, ended_as_errors, VANISHED)
    assert not [e for e in read_errors(desktop) if back.address + ":" in e]
    # The phone that came back is still served, and its own close brings the count to 0.
    back.send(frame(8, b"\x03\xe8"))
    desktop.wait_log(f"[INFO] Client {back.address} sent close")
    assert desktop.wait_event("mobile:client-disconnected", left_before + PER_ADDRESS + 1)[-1] == 0
    back.close()


def phone_gone_for_good(desktop, lan):
    """The phone's link goes down and stays down: the probes go unanswered."""
    before = len(desktop.wait_event("mobile:client-disconnected", 0))
    connected_before = len(desktop.wait_event("mobile:client-connected", 0))
    phones = connect(lan, 3)
    desktop.wait_event("mobile:client-connected", connected_before + 3)
    destroy_unseen(lan, phones)
    left = desktop.wait_event("mobile:client-disconnected", before + 3)[before:]
    assert min(left) == 0, left
    assert_each_ended_as_a_read_error(desktop, phones, VANISHED - {RESET})


def main():
    run_in_own_network()
    with PhoneLan() as lan:
        desktop = Desktop(BIN, ["--keep-alive", KEEP_ALIVE])
        try:
            desktop.reply(desktop.call("start_mobile_server"))
            desktop.wait_event("mobile:server-started")
            open_phones = lingering_connections_make_room(desktop, lan)
            vanished_phone_comes_back(desktop, lan, open_phones)
            phone_gone_for_good(desktop, lan)
        finally:
            desktop.close()
    print("mobile vanished phone: 3 passed, 0 failed")


if __name__ == "__main__":
    main()
