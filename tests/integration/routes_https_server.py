#!/usr/bin/env python3
"""A loopback HTTPS server answering fixed routes, for tests.

usage: routes_https_server.py ROUTES_JSON CERT KEY PORT_FILE
ROUTES_JSON (read anew for every request) maps a path to {"status": 200, "body_file": "...", "headers": {...}};
"stall_seconds": n waits that long before answering, "stall_in_body_seconds": n after half the body.
The server binds 127.0.0.1 on a free port, writes the port to PORT_FILE, logs each
request line with its Accept and User-Agent headers to stderr, and runs until killed.
"""
import http.server
import json
import ssl
import sys
import time


def main():
    routes_path, cert, key, port_file = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            sys.stderr.write("GET %s accept=%s ua=%s\n" % (
                self.path, self.headers.get("Accept"), self.headers.get("User-Agent")))
            with open(routes_path) as f:
                route = json.load(f).get(self.path)
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            time.sleep(route.get("stall_seconds", 0))
            body = b""
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if route.get("status", 200) != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if route.get("status", 200) != 204:
                half = len(body) // 2 if "stall_in_body_seconds" in route else len(body)
                self.wfile.write(body[:half])
                self.wfile.flush()
                time.sleep(route.get("stall_in_body_seconds", 0))
                self.wfile.write(body[half:])

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
