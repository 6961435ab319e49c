"""The real executable shows the real page build from its compiled-in bundle: the page
frame's first log record arrives through plugin:log|log from a script of ui/build.
The run has no network of its own (a fresh network namespace), so nothing leaves it."""

import os
import re
import signal
import subprocess
import sys
import tempfile

import shell_support as s

SOURCE = os.environ["VORLANE_SOURCE_DIR"]
BIN = os.environ["VORLANE_BIN_DIR"]


def main():
    # The web view's helper processes may still be writing caches while the folder goes.
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as root:
        env = dict(os.environ)
        for var in ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            env[var] = os.path.join(root, var.lower())
        env["HOME"] = root
        log_file = os.path.join(env["XDG_STATE_HOME"], "org.tolmira", "logs", "Vorlane.log")
        errors = open(os.path.join(root, "stderr.txt"), "w+b")
        app = subprocess.Popen(["unshare", "--net", os.path.join(BIN, "vorlane")], env=env,
                               stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
        try:
            def frame_record():
                if not os.path.exists(log_file):
                    return None
                with open(log_file, encoding="utf-8") as f:
                    return re.search(r"\[webview:main@[^\]]*?(app://localhost(/_app/[^:\]]+\.js))"
                                     r":\d+:\d+\]\[INFO\] Checking for updates\.\.\.", f.read())

            record = s.wait_for(frame_record, "the page frame's log record")
            script = record.group(2)
            assert os.path.isfile(os.path.join(SOURCE, "ui/build", script.lstrip("/"))), script
            print("ok: the frame ran from", record.group(1))
            errors.seek(0)
            assert app.poll() is None, "the application ended: " + errors.read().decode()
        finally:
            # The whole group: the web view's helper processes end with the application.
            os.killpg(app.pid, signal.SIGTERM)
            app.wait(timeout=30)
            errors.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
