#!/usr/bin/env python3
"""A name server on 127.0.0.1:53 that takes every question, over UDP and TCP, and never
answers: lookups through it hang until the resolver gives up. It prints "READY" once both
sockets listen and ends when its stdin is closed."""

import selectors
import socket
import sys


def main():
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("127.0.0.1", 53))
    tcp.listen(64)
    held = []  # TCP questions are read and kept open, unanswered
    sel = selectors.DefaultSelector()
    sel.register(udp, selectors.EVENT_READ, "udp")
    sel.register(tcp, selectors.EVENT_READ, "tcp")
    sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
    print("READY", flush=True)
    while True:
        for key, _ in sel.select():
            if key.data == "udp":
                udp.recvfrom(4096)
            elif key.data == "tcp":
                conn, _ = tcp.accept()
                held.append(conn)
            elif not sys.stdin.readline():
                return


if __name__ == "__main__":
    main()
