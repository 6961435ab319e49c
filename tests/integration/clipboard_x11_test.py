#!/usr/bin/env python3
"""The copy commands through vorlane-call on the private X server: each reply must be
exactly what another program then reads from the clipboard."""
import json
import os
import subprocess
import sys

import shell_support as s

VORLANE_CALL = os.path.join(os.environ["VORLANE_BIN_DIR"], "vorlane-call")

FIELDS = ["company_name", "tpin", "phone", "email", "customer_tpin", "customer_name", "invoice_number",
          "invoice_date", "invoice_type", "payment_type", "sdc_id", "line_items", "tax_breakdowns", "subtotal",
          "vat", "total", "internal_data", "receipt_signature", "source_url"]


def invoice(number, items):
    inv = {k: "" for k in FIELDS}
    inv.update(company_name="Café \"Ndola\" Ltd", tpin="1000000001", invoice_number=number, total="116.00",
               customer_name="Buyer\twith tab")
    inv["line_items"] = [
        {"description": f"Item {i} – 10€", "unit_price": "50.00", "tax_category": "A", "rrp": "0",
         "quantity": str(i), "uom": "EA", "discount": "0.00", "amount": "58.00"} for i in range(1, items + 1)]
    inv["tax_breakdowns"] = [{"label": "VAT 16%", "amount": "16.00"}]
    return inv


FORMAT = {"name": "Excel (Tab-delimited)", "delimiter": "\t", "include_headers": True, "line_item_mode": "inline",
          "fields": [{"field_key": k, "enabled": True} for k in
                     ["company_name", "tpin", "customer_name", "invoice_number", "line_items", "total"]]}


def run_call(cmd, args, env=None):
    line = json.dumps({"cmd": cmd, "args": args}) + "\n"
    out = subprocess.run([VORLANE_CALL], input=line.encode(), capture_output=True, timeout=60, env=env, check=True)
    replies = [json.loads(l) for l in out.stdout.decode().splitlines() if l.startswith('{"reply"')]
    assert len(replies) == 1, out.stdout
    return replies[0]


def clipboard():
    """What another program reads from the clipboard now; None while nobody owns it."""
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=30)
    return out.stdout.decode() if out.returncode == 0 else None


def clipboard_becomes(text):
    """The harness's xclip takes the clipboard in a child it forks, so a moment after the
    call has answered: until then the clipboard may still hold the text of a call before."""
    try:
        return s.wait_for(lambda: clipboard() == text, "the clipboard to hold the reply", patience=60)
    except AssertionError:
        return False


def main():
    failures = []
    nothing = dict(FORMAT, fields=[], include_headers=False, line_item_mode="summary")
    cases = [
        ("copy_invoice_to_clipboard", {"data": invoice("INV-1", 2), "format": FORMAT}),
        ("copy_invoices_to_clipboard", {"invoices": [invoice("INV-1", 2), list(invoice("INV-2", 1).values())],
                                        "format": FORMAT}),
        # An empty text replaces whatever the clipboard held.
        ("copy_invoices_to_clipboard", {"invoices": [invoice("INV-3", 0)], "format": nothing}),
    ]
    for cmd, args in cases:
        reply = run_call(cmd, args)
        if not reply.get("ok"):
            failures.append(f"{cmd}: {reply}")
            continue
        if not clipboard_becomes(reply["value"]):
            failures.append(f"{cmd}: reply {reply['value']!r} but clipboard {clipboard()!r}")
        if cmd == "copy_invoices_to_clipboard" and args["format"] is FORMAT:
            # One header row, then the rows of both invoices (two items, then one).
            lines = reply["value"].split("\n")
            if len(lines) != 4 or not lines[0].startswith("Company Name\tTPIN") or "INV-2" not in lines[3]:
                failures.append(f"several invoices: {lines!r}")

    # Without a display the harness has no clipboard and says so.
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    reply = run_call("copy_invoice_to_clipboard", cases[0][1], env)
    expected = "Clipboard error: The selected clipboard is not supported with the current system configuration."
    if reply.get("ok") or reply.get("error") != expected:
        failures.append(f"without a display: {reply}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
