#!/usr/bin/env python3
"""Scripted loopback HTTP/HTTPS server for tests. It binds 127.0.0.1 only.

Usage:
  test_server.py --script ROUTES.json [--tls DIR] [--name HOST ...] [--record FILE]
                 [--mode answer|silent] [--port N]

C++ tests start it through tests/support/test_server.h (class test_support::TestServer),
Python tests and benches through tests/support/scripted_server.py.

On start it prints one line "PORT <n>" on stdout once it listens (port 0, the default,
picks a free one). It ends when its stdin is closed (so a crashed test leaves no server
behind) or on SIGTERM.

--tls DIR   serve HTTPS. DIR receives ca.pem (give it to the client as its CA file),
            ca.key, server.pem and server.key, made with openssl unless ca.pem exists.
            The certificate names localhost, 127.0.0.1 and every --name (default:
            portal.zra.org.zm and *.zra.org.zm).
--record F  appends one JSON line per request received:
            {"conn": n, "tls": bool, "method": "GET", "target": "/x", "version": "HTTP/1.1",
             "headers": [["Name", "value"], ...]}
            Connections are numbered from 1 in accept order: two requests with the same
            "conn" travelled over one connection.
--mode silent  accept connections, read what arrives, never answer (no TLS handshake
            either, so --tls makes no certificates): a peer that stalls the connection set-up.

ROUTES.json:
  {"routes": {"/path": RESPONSE, ...}, "default": RESPONSE}
The file is read for every request, so that one server can play several scripts in turn;
replace it whole (write elsewhere, rename over it).
A request's target is looked up whole, then without its query; unmatched targets get
"default" (itself defaulting to a bare 404). Connections are kept alive (HTTP/1.1) unless
a response closes them. RESPONSE fields, all optional:
  "status": 200            status code
  "reason": "OK"           reason phrase sent (default: the standard one, else "Unknown")
  "headers": [["K", "v"]]  extra header lines, in order (may repeat a name)
  "redirect": "/next"      adds a Location header; status defaults to 302
                           ("{port}" in header values stands for the server's own port)
  "body": "text"           body as UTF-8 text, "body_hex": "e9" for raw bytes, or
                           "body_file": "PATH" for a file's bytes
  "repeat": n              the body is sent n times over (large bodies)
  "content_length": n      declared length (default: the real one; omitted for 1xx/204/304)
  "stall_before_head": s   seconds to wait after the request before answering
  "hold_until": "FILE"     answer only once FILE exists (the test creates it when it is ready)
  "stall_in_body": {"after": bytes, "seconds": s}  pause inside the body
  "trickle": s             the body one byte at a time, s seconds apart
  "close": "before_head"   close without answering; "in_body": close after "after" bytes
                           of the body (from "stall_in_body", default half of it)
"""

import argparse
import http
import json
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

ARGS = None
TLS_CONTEXT = None
RECORD_LOCK = threading.Lock()
CONN_LOCK = threading.Lock()
CONN_COUNT = 0


def make_certificates(folder, names):
    if os.path.exists(os.path.join(folder, "ca.pem")):
        return
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(dir=folder)

    def run(*cmd):
        subprocess.run(cmd, check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
        "/CN=Vorlane Test CA", "-keyout", "ca.key", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
        "-keyout", "server.key", "-out", "server.csr")
    sans = ["DNS:localhost", "IP:127.0.0.1"] + ["DNS:" + n for n in names]
    with open(os.path.join(work, "ext.cnf"), "w") as f:
        f.write("subjectAltName=" + ",".join(sans) + "\n")
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")
    for name in ("server.key", "server.pem", "ca.key", "ca.pem"):  # ca.pem last: it marks completion
        os.replace(os.path.join(work, name), os.path.join(folder, name))


def record(entry):
    if not ARGS.record:
        return
    with RECORD_LOCK, open(ARGS.record, "a") as f:
        f.write(json.dumps(entry) + "\n")


def read_request(stream):
    line = stream.readline(65536)
    if not line:
        return None
    parts = line.decode("latin-1").rstrip("\r\n").split(" ")
    if len(parts) != 3:
        return None
    headers = []
    while True:
        h = stream.readline(65536)
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").rstrip("\r\n").partition(":")
        headers.append([name, value.strip()])
    length = next((int(v) for k, v in headers if k.lower() == "content-length"), 0)
    if length:
        stream.read(length)
    return {"method": parts[0], "target": parts[1], "version": parts[2], "headers": headers}


def current_script():
    """(routes, default) as the script file says now. Read for every request: a file's
    time stamps are too coarse to tell two quick replacements apart."""
    if not ARGS.script:
        return {}, {"status": 404}
    with open(ARGS.script) as f:
        script = json.load(f)
    return script.get("routes", {}), script.get("default", {"status": 404})


def body_of(route):
    if "body_hex" in route:
        body = bytes.fromhex(route["body_hex"])
    elif "body_file" in route:
        with open(route["body_file"], "rb") as f:
            body = f.read()
    else:
        body = route.get("body", "").encode("utf-8")
    return body, int(route.get("repeat", 1))


def send_body(sock, body, repeat, route):
    total = len(body) * repeat
    stall = route.get("stall_in_body")
    close = route.get("close") == "in_body"
    cut = int(stall["after"]) if stall else (total // 2 if close else None)
    sent = 0
    if not body:
        return True
    block = body * max(1, (1 << 20) // len(body))

    def send_until(limit):
        nonlocal sent
        while sent < limit:
            offset = sent % len(body)
            piece = block[offset:offset + min(len(block) - offset, limit - sent)]
            sock.sendall(piece)
            sent += len(piece)

    if route.get("trickle"):
        for i in range(total):
            sock.sendall(body[i % len(body):i % len(body) + 1])
            time.sleep(float(route["trickle"]))
        return True
    if cut is not None:
        send_until(min(cut, total))
        if close:
            return False
        time.sleep(float(stall["seconds"]))
    send_until(total)
    return True


def respond(sock, route):
    """Sends one response; returns whether the connection stays open."""
    if route.get("stall_before_head"):
        time.sleep(float(route["stall_before_head"]))
    while route.get("hold_until") and not os.path.exists(route["hold_until"]):
        time.sleep(0.02)
    if route.get("close") == "before_head":
        return False
    status = int(route.get("status", 302 if "redirect" in route else 200))
    try:
        reason = route.get("reason", http.HTTPStatus(status).phrase)
    except ValueError:
        reason = route.get("reason", "Unknown")
    headers = [list(h) for h in route.get("headers", [])]
    if "redirect" in route:
        headers.append(["Location", route["redirect"]])
    body, repeat = body_of(route)
    bodiless = status < 200 or status in (204, 304)
    if not bodiless and not any(k.lower() == "content-length" for k, _ in headers):
        headers.append(["Content-Length", str(route.get("content_length", len(body) * repeat))])
    port = str(sock.getsockname()[1])
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % (k, v.replace("{port}", port)) for k, v in headers) + "\r\n"
    sock.sendall(head.encode("latin-1"))
    if bodiless:
        return True
    keep = send_body(sock, body, repeat, route)
    closing = any(k.lower() == "connection" and v.lower() == "close" for k, v in headers)
    return keep and not closing


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        global CONN_COUNT
        with CONN_LOCK:
            CONN_COUNT += 1
            conn = CONN_COUNT
        sock = self.request
        if ARGS.mode == "silent":
            while sock.recv(4096):
                pass
            return
        if TLS_CONTEXT:
            try:
                sock = TLS_CONTEXT.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
        stream = sock.makefile("rb")
        try:
            while True:
                request = read_request(stream)
                if request is None:
                    return
                record(dict(conn=conn, tls=TLS_CONTEXT is not None, **request))
                target = request["target"]
                routes, default = current_script()
                route = routes.get(target) or routes.get(target.split("?", 1)[0]) or default
                if not respond(sock, route):
                    return
        except (OSError, ssl.SSLError):
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    global ARGS, TLS_CONTEXT
    parser = argparse.ArgumentParser(description="scripted loopback test server")
    parser.add_argument("--script")
    parser.add_argument("--tls")
    parser.add_argument("--name", action="append")
    parser.add_argument("--record")
    parser.add_argument("--mode", choices=["answer", "silent"], default="answer")
    parser.add_argument("--port", type=int, default=0)
    ARGS = parser.parse_args()
    current_script()  # a broken script fails at the start, not at the first request
    if ARGS.tls and ARGS.mode == "answer":
        make_certificates(ARGS.tls, ARGS.name or ["portal.zra.org.zm", "*.zra.org.zm"])
        TLS_CONTEXT = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        TLS_CONTEXT.load_cert_chain(os.path.join(ARGS.tls, "server.pem"), os.path.join(ARGS.tls, "server.key"))

    server = Server(("127.0.0.1", ARGS.port), Handler)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


if __name__ == "__main__":
    main()
