"""The page bridge of the real executable (automation build), driven by WebKitWebDriver:
commands through invoke(), events from a worker thread, and foreign pages kept out."""

import http.server
import json
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import shell_support as s  # noqa: E402

# Runs an invoke() in the page; resolves to {"value": ...} or {"error": ...}.
INVOKE = """
const [cmd, payload, bytes, done] = arguments;
window.__VORLANE__.invoke(cmd, bytes ? new Uint8Array(payload) : payload).then(
  (value) => done({value}), (error) => done({error}));
"""


class CountingServer:
    """A loopback HTTP server that counts the requests it gets."""

    def __init__(self):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                body = b"<script>window.webkit.messageHandlers.vorlane.postMessage('{}')</script>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = s.temp_root()
        cls.session = s.Session(cls.root.name)
        cls.session.wait_script("return !!window.__VORLANE__", "the bridge script")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.root.cleanup()

    def invoke(self, cmd, payload=None, as_bytes=False):
        return self.session.execute_async(INVOKE, cmd, {} if payload is None else payload, as_bytes)

    def test_start_page_gets_the_permission_report_from_the_dispatcher(self):
        self.assertEqual(self.session.execute("return location.href"), "app://localhost/")
        reply = self.session.execute_async(
            INVOKE.replace("done({value})", "done({value: JSON.stringify(value)})"), "check_permissions", {}, False)
        self.assertEqual(reply, {"value": '{"screen_capture":"granted","platform":"linux"}'})

    def test_names_without_a_command_or_a_grant_are_refused(self):
        cases = [
            ("check_permission", {}, False, "Command check_permission not found"),
            ("Check_Permissions", {}, False, "Command Check_Permissions not found"),
            ("plugin:window|close", {}, False, "Command plugin:window|close not allowed by ACL"),
            ("no_such_command", [0, 255, 10], True, "Command no_such_command not found"),
        ]
        for cmd, payload, as_bytes, text in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.invoke(cmd, payload, as_bytes), {"error": text})

    def test_event_from_a_worker_thread_reaches_the_page_intact(self):
        tricky = 'quote " back \\ </script><script>alert(1)</script> \u2028 \u2029 \u00e9 \U0001F600 \x00 end'
        payload = json.dumps({"text": tricky, "n": 7}, ensure_ascii=False)
        self.session.execute("""
          window.received = [];
          window.receivedText = [];
          const bridge = window.__VORLANE__;
          const deliver = bridge.deliver;
          bridge.deliver = (event, text) => { window.receivedText.push(text); deliver(event, text); };
          bridge.on('shell-test', (e) => window.received.push(e));""")
        self.assertEqual(self.invoke("__automation_emit__", {"event": "shell-test", "payload": payload}),
                         {"value": None})
        received = self.session.wait_script("return window.received.length ? window.received : null",
                                            "the event")
        self.assertEqual(received, [{"event": "shell-test", "payload": {"text": tricky, "n": 7}}])
        self.assertIn(payload, self.session.execute("return window.receivedText"))

    def test_listeners_run_in_order_and_off_removes_one(self):
        self.session.execute("""
          window.calls = [];
          const off = window.__VORLANE__.on('order-test', () => window.calls.push('first'));
          window.__VORLANE__.on('order-test', () => window.calls.push('second'));
          window.__VORLANE__.on('order-test', () => { throw new Error('a failing listener'); });
          window.__VORLANE__.on('order-test', () => window.calls.push('fourth'));
          window.offFirst = off;""")
        self.invoke("__automation_emit__", {"event": "order-test", "payload": "null"})
        self.session.wait_script("return window.calls.length === 3", "the first event")
        self.session.execute("window.offFirst();")
        self.invoke("__automation_emit__", {"event": "order-test", "payload": "null"})
        calls = self.session.wait_script("return window.calls.length === 5 ? window.calls : null", "the second event")
        self.assertEqual(calls, ["first", "second", "fourth", "second", "fourth"])

    def test_foreign_pages_never_load_so_never_reach_the_bridge(self):
        server = CountingServer()
        try:
            self.session.execute("""
              const url = arguments[0];
              const frame = document.createElement('iframe');
              frame.src = url;
              document.body.appendChild(frame);
              const sandboxed = document.createElement('iframe');
              sandboxed.sandbox = 'allow-scripts';
              sandboxed.srcdoc = '<script>window.webkit.messageHandlers.vorlane.postMessage("{}")<\\/script>';
              document.body.appendChild(sandboxed);
              window.opened = window.open(url);
              location.href = url;""", server.url)
            # The bridge still answers the page that stayed, so every attempt above was decided.
            self.assertEqual(self.invoke("check_permissions"),
                             {"value": {"screen_capture": "granted", "platform": "linux"}})
            self.assertEqual(self.session.execute("return location.href"), "app://localhost/")
            self.assertIsNone(self.session.execute("return window.opened"))
            self.assertEqual(server.requests, [])
        finally:
            server.close()

    def test_page_storage_lives_in_the_state_folder(self):
        self.session.execute("localStorage.setItem('vorlane-theme', 'dark')")
        folder = os.path.join(self.session.env["XDG_STATE_HOME"], "org.tolmira", "webview")
        s.wait_for(lambda: os.path.isdir(folder) and os.listdir(folder), "the web-view data folder")
        self.assertEqual(self.session.execute("return localStorage.getItem('vorlane-theme')"), "dark")


if __name__ == "__main__":
    unittest.main(verbosity=2)
