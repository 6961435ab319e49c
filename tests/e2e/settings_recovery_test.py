"""A journey through the real executable (automation build) under Xvfb with a settings.json
cut short: the settings page and the copy buttons of the scan and mobile pages say why,
the reset keeps the damaged file beside the new one byte for byte, and copying works
again afterwards. The portal is played on loopback inside private namespaces."""

import asyncio
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e  # noqa: E402
from e2e_support import LINK, PHONE_LINK, FIXTURE, QR_AT, AROUND_QR  # noqa: E402


FIELDS = ["company_name", "tpin", "customer_name", "customer_tpin", "invoice_number", "invoice_date", "invoice_type",
          "payment_type", "line_items", "subtotal", "vat", "total"]
SETTINGS = {"formats": [{"name": "Excel (Tab-delimited)", "fields": [{"field_key": k, "enabled": True} for k in FIELDS],
                         "delimiter": "\t", "include_headers": True, "line_item_mode": "inline"}],
            "active_format_name": "Excel (Tab-delimited)", "theme": "system"}
# Saved whole, then cut short as a stopped write or a full disk would leave it.
DAMAGED = json.dumps(SETTINGS, indent=2).encode()[:300]

LOAD_FAILED = "Settings could not be loaded: "
COPY_FAILED = "Copy failed: "
KEPT_AS = "The damaged settings file was kept as "


def routes():
    with open(FIXTURE, encoding="utf-8") as f:
        page = f.read()
    html = {"status": 200, "headers": [["Content-Type", "text/html; charset=utf-8"]], "body": page}
    # An older version than the build's: no update question comes between the steps.
    feed = {"version": "0.1.0", "notes": "", "pub_date": "2026-12-01T10:00:00Z",
            "url": "https://updates.tolmira.org/updates/vorlane-0.1.0.tar.gz", "signature": "c2ln"}
    return {"routes": {"/invoice": html,
                       "/updates/latest.json": {"status": 200, "headers": [["Content-Type", "application/json"]],
                                                "body": json.dumps(feed)}}}


class SettingsRecovery(e.JourneyCase):
    def routes(self):
        return routes()

    def test_a_cut_settings_file_is_reported_kept_and_replaced(self):
        self.assertEqual(len(DAMAGED), 300)
        name = "recovery"
        folder = os.path.join(e.s.private_env(os.path.join(self.root.name, name))["XDG_DATA_HOME"], "org.tolmira")
        os.makedirs(folder)
        settings_file = os.path.join(folder, "settings.json")
        with open(settings_file, "wb") as f:
            f.write(DAMAGED)
        app = self.start_app(name)
        self.assertEqual(app.data_file("settings.json"), settings_file)

        window = e.QrWindow(LINK, *QR_AT)
        self.addCleanup(window.close)
        app.click("button", "Scan QR Code")
        main = e.enter_overlay(app)
        e.drag(*AROUND_QR)
        e.leave_overlay(app, main)
        app.wait_text(".result h2", "Invoice Retrieved")
        app.click(".result button", "Copy to Clipboard")
        app.wait_text(".result .btn-primary", COPY_FAILED)
        scan_copy = app.text_of(".result .btn-primary")

        app.go("/mobile")
        app.wait_text(".status-text", "Waiting for connection...")

        async def phone():
            import websockets
            async with websockets.connect("ws://127.0.0.1:7878") as ws:
                await ws.send(PHONE_LINK)
                app.wait_text(".entry .company", "Kafue & Sons Trading Ltd")
        asyncio.run(phone())
        app.click(".entry .copy")
        app.wait_text(".entry .copy", COPY_FAILED)
        mobile_copy = app.text_of(".entry .copy").strip()
        # Both invoices are counted before the settings page asks for today's count. The
        # counts are written (and synced) in the background: on a busy disk the file may
        # not be there yet.
        stats_file = app.data_file("scan_stats.json")
        e.wait_for(lambda: os.path.exists(stats_file) and app.read_json("scan_stats.json")["count"] == 2,
                   "the scan and the phone invoice counted")

        app.go("/settings")
        app.wait_text(".load-failure", LOAD_FAILED)
        shown = app.text_of(".load-failure .failure-text")
        self.assertTrue(shown.startswith(LOAD_FAILED + "Settings error: Failed to parse settings: "), shown)
        failure = shown[len(LOAD_FAILED):]
        self.assertEqual(scan_copy.strip(), COPY_FAILED + failure)
        self.assertEqual(mobile_copy, COPY_FAILED + failure)
        # The figures do not depend on the settings: the version, and today's scan and phone invoice.
        figures = lambda: app.execute(  # noqa: E731
            "return [...document.querySelectorAll('.figure-value')].map((e) => e.textContent.trim())")
        e.wait_for(lambda: figures()[1] == "2" and figures()[0] != "\u2014", "the version and today's count")
        self.assertRegex(figures()[0], r"^\d+\.\d+\.\d+$")
        with open(settings_file, "rb") as f:
            self.assertEqual(f.read(), DAMAGED, "nothing overwrote the file before the reset")

        app.click(".header button", "Reset to Defaults")
        app.click(".reset-confirm button", "Confirm")
        app.wait_text(".notice.kept", KEPT_AS)
        kept = app.text_of(".notice.kept").strip()[len(KEPT_AS):]
        self.assertEqual(os.path.dirname(kept), folder)
        self.assertRegex(os.path.basename(kept), r"^settings\.json\.damaged-\d{8}T\d{6}Z$")
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), DAMAGED)
        e.wait_for(lambda: os.path.exists(settings_file) and app.read_json("settings.json") == SETTINGS,
                   "the defaults saved")
        app.wait_script("return !!document.querySelector('.field-row')", "the format cards")

        app.go("/mobile")
        with app.shows(".entry .copy", "Copied!"):
            app.click(".entry .copy")
        copied = e.clipboard()
        self.assertTrue(copied.startswith("Company Name\tTPIN\t"), copied)
        self.assertIn("Kafue & Sons Trading Ltd\t1001234567", copied)
        self.assertEqual(sorted(n for n in os.listdir(folder) if re.match(r"settings\.json", n)),
                         ["settings.json", os.path.basename(kept)])


if __name__ == "__main__":
    if not e.can_run():
        print("skipped: the journeys need root for their private namespaces")
        sys.exit(77)
    unittest.main(verbosity=2)
