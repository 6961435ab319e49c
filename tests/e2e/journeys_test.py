"""Journeys through the real executable (automation build) under Xvfb: a scan by Ctrl+S
pressed as soon as the window shows and by the button, Escape in the overlay, a region without a code, the mobile page with
a test phone, the settings page across a restart, a scan while the update question is due,
three scans in one session, and scans after the web process was killed. The portal and the update feed are played on loopback
inside private namespaces; each journey starts a fresh application and servers of its own.
Every drag is made once: a drag the overlay misses fails the journey."""

import asyncio
import datetime
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e  # noqa: E402
from e2e_support import LINK, PHONE_LINK, FIXTURE, QR_AT, AROUND_QR  # noqa: E402


SELECTING = "Select the QR code region on your screen..."
UPDATE_QUESTION = "Vorlane Update"
NO_QR = "No QR code found in the selected region"
# The colour of the border the overlay draws around a drag.
SELECTION_BORDER = (0x3B, 0x82, 0xF6)


def routes(feed_version="0.1.0", feed_held_until=None):
    with open(FIXTURE, encoding="utf-8") as f:
        page = f.read()
    feed = {"version": feed_version, "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z",
            "url": "https://updates.tolmira.org/updates/vorlane-%s.tar.gz" % feed_version, "signature": "c2ln"}
    feed_route = {"status": 200, "headers": [["Content-Type", "application/json"]], "body": json.dumps(feed)}
    if feed_held_until:
        feed_route["hold_until"] = feed_held_until
    return {"routes": {"/updates/latest.json": feed_route,
                       "/invoice": {"status": 200, "headers": [["Content-Type", "text/html; charset=utf-8"]],
                                    "body": page},
                       # The phone's link: answered late, so that its pending card can be seen.
                       "/invoice?sdc=SDC0001&no=43": {"status": 200, "stall_before_head": 3, "body": page,
                                                      "headers": [["Content-Type", "text/html; charset=utf-8"]]}}}


def today_count(app):
    path = app.data_file("scan_stats.json")
    if not os.path.exists(path):
        return 0
    stats = app.read_json("scan_stats.json")
    return stats["count"] if stats["date"] == datetime.date.today().isoformat() else 0


class Journeys(e.JourneyCase):
    def routes(self):
        return routes()

    def show_qr(self, text):
        window = e.QrWindow(text, *QR_AT)
        self.addCleanup(window.close)

    # The overlay is a view of its own: the session switches to it to see it loaded.
    def open_overlay(self, app, how):
        main = app._request("GET", "/session/%s/window" % app.id)
        if how in ("Scan QR Code", "Scan Another"):
            app.click("button", how)
        else:
            wid = e.x_window(e.MAIN_TITLE)
            e.xdotool("windowfocus", "--sync", wid, "key", "ctrl+s")
        app.wait_text(".scan-page", SELECTING)
        overlay = e.wait_for(lambda: [h for h in app._request("GET", "/session/%s/window/handles" % app.id)
                                      if h != main], "the overlay's view")[0]
        app._request("POST", "/session/%s/window" % app.id, {"handle": overlay})
        app.wait_script("return !!document.querySelector('.veil .hint')", "the overlay page")
        e.wait_for(lambda: e.viewable("Region Selector") and not e.viewable(e.MAIN_TITLE), "main hidden")
        return main

    def back_to_main(self, app, main):
        e.wait_for(lambda: not e.viewable("Region Selector") and e.viewable(e.MAIN_TITLE), "main shown again")
        app._request("POST", "/session/%s/window" % app.id, {"handle": main})

    def scan(self, app, how):
        self.select_qr(app, self.open_overlay(app, how))

    def select_qr(self, app, main):
        # One drag: the overlay is on the screen only once its page takes input.
        e.drag(*AROUND_QR)
        self.back_to_main(app, main)

    def select_qr_seeing_the_rectangle(self, app, main):
        """The one drag, held until the screen shows its rectangle's border: a drag the
        overlay takes is drawn while it goes on."""
        x0, y0, x1, y1 = AROUND_QR
        e.xdotool("mousemove", str(x0), str(y0), "mousedown", "1", "mousemove", str((x0 + x1) // 2),
                  str((y0 + y1) // 2), "mousemove", str(x1), str(y1))
        e.wait_for(lambda: e.screen_pixel((x0 + x1) // 2, y0) == SELECTION_BORDER, "the drag's rectangle drawn")
        e.xdotool("mouseup", "1")
        self.back_to_main(app, main)

    def assert_overlay_drawn_before_main_showed(self, maps):
        """The kept overlay is drawn once, unseen, before `main` first shows: so the first
        opening, however soon, finds its drawing set up and paints like later ones."""
        overlay, main = int(e.x_window("Region Selector"), 0), int(e.x_window(e.MAIN_TITLE), 0)
        seen = [(kind, "overlay" if wid == overlay else "main") for kind, wid in maps if wid in (overlay, main)]
        before_main = seen[:seen.index(("map", "main"))]
        self.assertEqual([kind for kind, window in before_main if window == "overlay"][:2], ["map", "unmap"], seen)

    def test_a_scan_by_ctrl_s_as_soon_as_main_shows_and_by_button_shows_the_invoice_and_copies_it(self):
        self.show_qr(LINK)
        maps = e.MapRecorder()
        self.addCleanup(maps.stop)
        # The first Ctrl+S goes in the moment the window is on the screen.
        app = self.start_app("scan", wait_for_frame=False)
        for how in ("ctrl+s", "Scan Another"):
            with self.subTest(how=how):
                before = today_count(app)
                main = self.open_overlay(app, how)
                if how == "ctrl+s":  # the first overlay since start
                    self.assert_overlay_drawn_before_main_showed(maps.stop())
                    self.select_qr_seeing_the_rectangle(app, main)
                else:
                    self.select_qr(app, main)
                app.wait_text(".result h2", "Invoice Retrieved")
                app.screenshot("scan-invoice-system")
                self.assertIn("Kafue & Sons Trading Ltd", app.text_of(".invoice .company"))
                with app.shows(".result .btn-primary", "Copied!"):
                    app.click(".result button", "Copy to Clipboard")
                self.assertEqual(e.clipboard(), EXPECTED_COPY)
                e.wait_for(lambda: today_count(app) == before + 1, "today's count raised by one")
        targets = [r["target"] for r in self.servers.requests() if r["target"].startswith("/invoice")]
        self.assertEqual(targets.count("/invoice?sdc=SDC0001&no=42"), 2)

    def test_b_escape_in_the_overlay_returns_to_idle(self):
        app = self.start_app("escape")
        main = self.open_overlay(app, "Scan QR Code")
        app.screenshot("selector-system")  # the session is on the overlay's view
        e.xdotool("key", "Escape")
        self.back_to_main(app, main)
        app.wait_text(".scan-page", "Scan QR Code")
        self.assertEqual(today_count(app), 0)

    def test_c_a_region_without_a_code_says_so(self):
        app = self.start_app("no-code")
        self.show_qr("-")
        self.scan(app, "button")
        app.wait_text(".scan-page .error-text", NO_QR)
        self.assertEqual(app.text_of(".scan-page .error-text"), NO_QR)
        self.assertIn("Try Again", app.text_of(".scan-page"))
        self.assertEqual(today_count(app), 0)

    def test_d_the_mobile_page_takes_a_link_from_a_phone(self):
        app = self.start_app("mobile")
        app.go("/mobile")
        # The page starts the server by itself.
        app.wait_text(".status-text", "Waiting for connection...")
        self.assertIn("Stop Server", app.text_of(".pairing"))
        address = e.wait_for(lambda: app.text_of(".pairing .address"), "the pairing address")
        self.assertEqual(address, "vorlane://127.0.0.1:7878")
        # The pairing code tells a phone exactly the address shown.
        qr = app.execute("return document.querySelector('.pairing img.qr').src")
        self.assertEqual(e.decode_data_url(qr), address)

        async def phone():
            import websockets
            async with websockets.connect("ws://127.0.0.1:7878") as ws:
                app.wait_text(".status-text", "1 device connected")
                await ws.send(PHONE_LINK)
                # The pending card shows while the portal holds its answer back.
                app.wait_text(".pending-card .link", PHONE_LINK)
                app.wait_text(".entry .company", "Kafue & Sons Trading Ltd")
        asyncio.run(phone())

        self.assertEqual(app.execute("return document.querySelectorAll('.pending-card').length"), 0)
        self.assertEqual(app.text_of(".invoice-count"), "1 invoice")
        if not app.execute("return !!document.querySelector('.entry .entry-body')"):
            app.click(".entry .entry-header")
        app.wait_text(".entry .entry-body", "INV-2026-0042")
        with app.shows(".controls .btn-primary", "Copied"):
            app.click(".controls button", "Copy All")
        self.assertEqual(e.clipboard(), EXPECTED_COPY)

        # Remove asks first; dismissing keeps the invoice, accepting removes it.
        for answer, left in (("dismiss", 1), ("accept", 0)):
            app.execute("setTimeout(() => document.querySelector('.entry .remove').click(), 0)")
            e.wait_for(app.alert_text, "the confirm dialog")
            self.assertEqual(app.alert_text(), "Remove this invoice?")
            app.answer_alert(answer)
            e.wait_for(lambda: app.execute("return document.querySelectorAll('.entry').length") == left,
                       "%d invoice(s) left" % left)

    def test_e_settings_persist_and_reset(self):
        app = self.start_app("settings")
        app.go("/settings")
        app.wait_script("return !!document.querySelector('.field-row')", "the fields")
        with app.shows(".save-status", "All changes saved"):
            app.click(".segmented button", "Dark")
        e.wait_for(lambda: os.path.exists(app.data_file("settings.json")), "settings.json")
        e.wait_for(lambda: app.read_json("settings.json")["theme"] == "dark", "the theme saved")
        self.assertEqual(app.execute("return document.documentElement.dataset.theme"), "dark")

        fields = lambda: app.read_json("settings.json")["formats"][0]["fields"]  # noqa: E731
        first, second = fields()[0]["field_key"], fields()[1]["field_key"]
        app.click(".field-row[data-field='%s'] input" % first)
        e.wait_for(lambda: fields()[0] == {"field_key": first, "enabled": False}, "the field unticked")
        app.click(".field-row[data-field='%s'] button[title='Move down']" % first)
        e.wait_for(lambda: [f["field_key"] for f in fields()[:2]] == [second, first], "the field moved")
        self.assertEqual(fields()[1], {"field_key": first, "enabled": False})

        # A fresh start of the same installation keeps the theme, before and after the settings load.
        app.close()
        app = self.start_app("settings")
        self.assertEqual(app.execute("return document.documentElement.dataset.theme"), "dark")
        app.go("/settings")
        self.assertEqual(self.chosen_theme(app), "Dark")

        app.click(".header button", "Reset to Defaults")
        app.wait_text(".reset-confirm .reset-question", "Reset all settings?")
        app.click(".reset-confirm button", "Confirm")
        e.wait_for(lambda: app.read_json("settings.json")["theme"] == "system", "the theme reset")
        self.assertEqual(fields()[0], {"field_key": first, "enabled": True})
        self.assertEqual(fields()[1]["field_key"], second)
        # The card marks the default at once; the look changes only with the next start.
        self.assertEqual(self.chosen_theme(app), "System")
        self.assertEqual(app.execute("return document.documentElement.dataset.theme"), "dark")
        app.close()
        app = self.start_app("settings")
        e.wait_for(lambda: app.execute("return document.documentElement.dataset.theme") == "system",
                   "the default look after the next start")

    def test_f_check_for_updates_against_the_feed(self):
        app = self.start_app("updates")
        app.go("/settings")
        app.click(".update button", "Check for Updates")
        app.wait_text(".update .ok", "Up to date")
        # The same feed address now offers a version above ours (this journey's server only).
        self.servers.replace_routes(routes(feed_version="9.9.9"))
        app.click(".update button", "Check again")
        app.wait_text(".update .available", "Update available: v9.9.9")
        self.assertIn("Install & Restart", app.text_of(".update"))
        feeds = [r for r in self.servers.requests() if r["target"] == "/updates/latest.json"]
        self.assertTrue(feeds and all(dict(r["headers"])["Host"] == "updates.tolmira.org" for r in feeds))

    def test_g_screenshots_of_every_page_in_both_themes(self):
        app = self.start_app("looks")
        # The overlay and the invoice card are shot in the scan journeys.
        for theme in ("Dark", "Light"):
            app.go("/settings")
            with app.shows(".save-status", "All changes saved"):
                app.click(".segmented button", theme)
            app.screenshot("settings-" + theme.lower())
            app.go("/")
            app.wait_text(".scan-page", "Scan QR Code")
            app.screenshot("scan-idle-" + theme.lower())
            app.go("/mobile")
            app.wait_text(".status-text", "Waiting for connection...")
            app.screenshot("mobile-empty-" + theme.lower())
        # Last: the unknown address reloads the page.
        for theme in ("Dark", "Light"):
            app.go("/settings")
            with app.shows(".save-status", "All changes saved"):
                app.click(".segmented button", theme)
            app.execute("location.href = '/no-such-page'")
            app.wait_text("body", "Not Found")
            app.screenshot("not-found-" + theme.lower())

    def test_h_a_scan_while_the_update_question_is_due(self):
        # A feed offering a version above ours; it answers the frame's check (3 s after the
        # page started) only once the selection is under way, so the question falls due then.
        release = os.path.join(self.servers.root, "feed-released")
        self.servers.replace_routes(routes(feed_version="9.9.9", feed_held_until=release))
        self.show_qr(LINK)
        app = self.start_app("update-due")
        main = self.open_overlay(app, "Scan QR Code")
        e.wait_for(lambda: self.feed_requests() == 1, "the frame's update check")
        open(release, "w").close()
        self.assertFalse(e.viewable(UPDATE_QUESTION), "no question over the screen being selected from")
        self.select_qr(app, main)
        app.wait_text(".result h2", "Invoice Retrieved")
        # Asked once the scan is over; answered no, nothing is downloaded.
        e.wait_for(lambda: e.viewable(UPDATE_QUESTION), "the update question after the scan")
        e.xdotool("windowfocus", "--sync", e.x_window(UPDATE_QUESTION), "key", "Escape")
        e.wait_for(lambda: not e.viewable(UPDATE_QUESTION), "the question answered")
        self.assertEqual(self.feed_requests(), 1)
        self.assertFalse([r for r in self.servers.requests() if r["target"].startswith("/updates/vorlane-")])

    def test_i_three_scans_in_one_session_between_page_visits_and_theme_changes(self):
        app = self.start_app("three-scans")
        self.show_qr(LINK)
        for n, theme in enumerate(("Dark", "Light", "System"), start=1):
            with self.subTest(scan=n):
                self.scan(app, "Scan QR Code")
                app.wait_text(".result h2", "Invoice Retrieved")
                self.assertIn("Kafue & Sons Trading Ltd", app.text_of(".invoice .company"))
                e.wait_for(lambda: today_count(app) == n, "today's count at %d" % n)
                app.go("/mobile")
                app.wait_text(".status-text", "Waiting for connection...")
                app.go("/settings")
                with app.shows(".save-status", "All changes saved"):
                    app.click(".segmented button", theme)
                self.assertEqual(app.execute("return document.documentElement.dataset.theme"), theme.lower())
                app.go("/")
                app.wait_text(".scan-page", "Scan QR Code")
        targets = [r["target"] for r in self.servers.requests() if r["target"].startswith("/invoice")]
        self.assertEqual(targets.count("/invoice?sdc=SDC0001&no=42"), 3)

    def test_j_no_bus_or_accessibility_daemon_outlives_the_application(self):
        since = e.process_clock()
        app = self.start_app("no-bus")
        app.close()
        self.assertEqual(e.bus_processes_of_this_display(since), [])

    def test_k_a_feed_nested_too_deep_fails_the_check_and_the_application_goes_on(self):
        # A hostile feed's manifest, 100,000 arrays deep: the frame's check at start and the
        # settings card's check fail with the parse failure; only the card shows it.
        deep = routes()
        deep["routes"]["/updates/latest.json"]["body"] = "[" * 100000 + "]" * 100000
        self.servers.replace_routes(deep)
        app = self.start_app("deep-feed")
        e.wait_for(lambda: self.feed_requests() == 1, "the frame's update check")
        app.go("/settings")
        app.click(".update button", "Check for Updates")
        app.wait_text(".update .bad", "JSON nested deeper than 512 levels")
        self.assertEqual(self.feed_requests(), 2)
        self.assertFalse(e.viewable(UPDATE_QUESTION))
        self.assertIn("Retry", app.text_of(".update"))

    def test_l_after_its_web_process_is_killed_the_window_serves_a_new_page_and_scans(self):
        app = self.start_app("web-process-ends")
        self.show_qr(LINK)
        app.wait_text(".scan-page", "Scan QR Code")
        # The driver drops its session when the page dies: from here on the journey sees the
        # application through X, its output and its files only.
        app.session_lost = True
        main_wid = e.x_window(e.MAIN_TITLE)
        # Ended while main is idle, then while the overlay (sharing main's process) is open.
        for number, (sig, during_selection) in enumerate(((signal.SIGABRT, False), (signal.SIGKILL, True)), start=1):
            with self.subTest(signal=sig.name, during_selection=during_selection):
                checks = app.output().count("Checking for updates...")
                if during_selection:
                    self.open_overlay_by_keys(main_wid)
                ended = app.process_ids("WebKitWebProcess")
                self.assertTrue(ended, "a web process of the application")
                for pid in ended:
                    os.kill(pid, sig)
                reloaded = "the web process of window `main` crashed: loading app://localhost/"
                e.wait_for(lambda: app.output().count(reloaded) >= number, "the line about the ending")
                self.assertEqual(app.output().count(reloaded), number, app.output())
                if during_selection:
                    # The selection counts as cancelled: the overlay goes and main comes back.
                    self.assertIn("the web process of window `region-selector` crashed: closing the window",
                                  app.output())
                    e.wait_for(lambda: not e.viewable("Region Selector") and e.viewable(e.MAIN_TITLE),
                               "main shown again")
                # The new process is started after the line is written, and may take its time.
                e.wait_for(lambda: set(app.process_ids("WebKitWebProcess")) - set(ended), "a new web process")
                # The new page's frame logs this through the bridge 3 s after it was mounted.
                e.wait_for(lambda: app.output().count("Checking for updates...") > checks, "the new page at work")

                self.open_overlay_by_keys(main_wid)
                e.drag(*AROUND_QR)
                e.wait_for(lambda: not e.viewable("Region Selector") and e.viewable(e.MAIN_TITLE), "main shown again")
                e.wait_for(lambda: today_count(app) == number, "the scan counted")
        targets = [r["target"] for r in self.servers.requests() if r["target"].startswith("/invoice")]
        self.assertEqual(targets.count("/invoice?sdc=SDC0001&no=42"), 2)

    @staticmethod
    def open_overlay_by_keys(main_wid):
        e.xdotool("windowfocus", "--sync", main_wid, "key", "ctrl+s")
        # Shown only once its page takes the drag.
        e.wait_for(lambda: e.viewable("Region Selector") and not e.viewable(e.MAIN_TITLE), "the overlay shown")

    def feed_requests(self):
        return len([r for r in self.servers.requests() if r["target"] == "/updates/latest.json"])

    @staticmethod
    def chosen_theme(app):
        return e.wait_for(lambda: app.execute(
            "return document.querySelector('.segmented button.selected')?.textContent.trim()"), "a chosen theme")

HEADER = ["Company Name", "TPIN", "Customer Name", "Customer TPIN", "Invoice Number", "Invoice Date", "Invoice Type",
          "Payment Type", "Item Description", "Unit Price", "Tax Category", "RRP", "Quantity", "UOM", "Discount",
          "Amount", "Subtotal", "VAT", "Total"]
INVOICE = ["Kafue & Sons Trading Ltd", "1001234567", "Lusaka Caf\u00e9 Ltd", "2009876543", "INV-2026-0042",
           "01/12/2026 10:15:00", "Normal Sale", "CASH"]
TOTALS = ["116.00", "16.00", "132.00"]
ITEMS = [["Maize meal 25kg", "100.00", "A", "0.00", "1", "BG", "0.00", "100.00"],
         ["Table salt", "16.00", "B", "", "1", "KG", "", "16.00"]]
# The default format: a header row, then one row per line item.
EXPECTED_COPY = "\n".join("\t".join(row) for row in [HEADER] + [INVOICE + item + TOTALS for item in ITEMS])

if __name__ == "__main__":
    if not e.can_run():
        print("skipped: the journeys need root for their private namespaces")
        sys.exit(77)
    unittest.main(verbosity=2)
