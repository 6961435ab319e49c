#!/usr/bin/python3
"""How long a vanished phone stays counted with the product's keep-alive (30 s idle, 10 s
between probes, 3 probes): the cases of tests/integration/mobile_vanished_phone_test.py
(64 connections whose phone vanishes and comes back at once; 3 connections whose phone
stays gone), each timed from the moment the phone vanished until the count is back to the
true number.

Usage: bench/phone_vanish.py BIN_DIR   (root; makes its own network namespaces)
"""

import os
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests/integration"))
os.environ.setdefault("VORLANE_BIN_DIR", os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "")
import mobile_support  # noqa: E402

mobile_support.PATIENCE = 300
import mobile_vanished_phone_test as case  # noqa: E402
from mobile_lan import PhoneLan, run_in_own_network  # noqa: E402


def main():
    run_in_own_network()
    with PhoneLan() as lan:
        desktop = mobile_support.Desktop(case.BIN, [])
        try:
            desktop.reply(desktop.call("start_mobile_server"))
            desktop.wait_event("mobile:server-started")
            open_phones = case.lingering_connections_make_room(desktop, lan)
            came_back = lambda d, l: case.vanished_phone_comes_back(d, l, open_phones)  # noqa: E731
            for name, run in (("came back", came_back), ("gone for good", case.phone_gone_for_good)):
                destroy = case.destroy_unseen
                vanished = []

                def timed(lan_, phones, destroy=destroy, vanished=vanished):
                    destroy(lan_, phones)
                    vanished.append(time.monotonic())

                case.destroy_unseen = timed
                run(desktop, lan)
                case.destroy_unseen = destroy
                print(f"{name}: counted out {time.monotonic() - vanished[0]:.1f} s after the phone vanished")
        finally:
            desktop.close()


if __name__ == "__main__":
    main()
