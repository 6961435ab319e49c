"""Shows the invoice card again and again at GDK_SCALE=2 on a screen without a compositor,
watching for the web process to end (the shell's line about it, or a web process id that
changes). Run as root under the private X server, e.g.
  scripts/xvfb-fixture start /tmp/x && scripts/in-xvfb /tmp/x python3 bench/web_process_crash_probe.py 60
Optional environment for the application (e.g. WEBKIT_DISABLE_DMABUF_RENDERER=1) is passed
on as it is. Prints one line per scan and a summary."""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VORLANE_BIN_DIR", os.path.join(HERE, "..", "build", "bin"))
import e2e_support as e  # noqa: E402

LINK = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=42"
FIXTURE = os.path.join(e.SOURCE, "tests", "fixtures", "pages", "complete_invoice.html")
QR_AT = (700, 150)
AROUND_QR = (680, 130, 980, 430)
ENDED = "the web process of window"


def main(rounds):
    assert e.can_run(), "needs root inside scripts/in-xvfb"
    e.route_default_over_loopback()
    with open(FIXTURE, encoding="utf-8") as f:
        page = f.read()
    routes = {"routes": {"/invoice": {"status": 200, "body": page,
                                      "headers": [["Content-Type", "text/html; charset=utf-8"]]}}}
    with tempfile.TemporaryDirectory(prefix="vorlane-probe-", ignore_cleanup_errors=True) as root:
        certs = os.path.join(root, "certs")
        e.make_certificates(certs)
        servers = e.Servers(os.path.join(root, "servers"), certs, routes)
        qr = e.QrWindow(LINK, *QR_AT)  # drawn at the screen's own scale
        os.environ["GDK_SCALE"] = "2"
        app = e.App(os.path.join(root, "app"), certs)
        ended = 0
        try:
            app.wait_text(".scan-page", "Scan QR Code")
            first = set(app.process_ids("WebKitWebProcess"))
            for n in range(1, rounds + 1):
                app.click(".scan-page button", "Scan")
                main_view = e.enter_overlay(app)
                e.drag(*AROUND_QR)
                e.leave_overlay(app, main_view)
                app.wait_text(".result h2", "Invoice Retrieved")
                time.sleep(0.3)  # the card painted at its size
                ended = app.output().count(ENDED)
                now = set(app.process_ids("WebKitWebProcess"))
                print("scan %d: card shown; web processes %s; ends so far %d" % (n, sorted(now), ended), flush=True)
            replaced = not first <= set(app.process_ids("WebKitWebProcess"))
            print("SUMMARY rounds=%d web-process-ends=%d first-process-replaced=%s complaints=%d"
                  % (rounds, ended, replaced, len(app.glib_complaints())))
            for line in app.output().splitlines():
                if ENDED in line or "segfault" in line.lower():
                    print("  " + line)
        finally:
            app.close()
            qr.close()
            servers.close()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 60)
