"""The executables without WebDriver: the window `main`, closing it, and start-up failures."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import shell_support as s  # noqa: E402


class ReleaseExecutable(unittest.TestCase):
    def test_main_window_opens_and_closing_it_ends_the_process_with_status_0(self):
        inspector_ports = [s.free_port(), s.free_port()]
        with s.temp_root() as root:
            env = s.private_env(root)
            # None of these may have an effect on the release build.
            env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:%d" % inspector_ports[0]
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % inspector_ports[1]
            env["VORLANE_TEST_CONTEXT_PANIC"] = "1"
            proc = subprocess.Popen([s.executable("vorlane")], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            try:
                window = s.wait_for(lambda: proc.poll() is None and s.find_window(s.MAIN_TITLE), "the window main")
                # It comes on the screen once its page can take input; its hints are complete then.
                s.wait_for(lambda: "IsViewable" in subprocess.run(["xwininfo", "-id", window], capture_output=True,
                                                                  text=True).stdout, "main on the screen")
                self.assertEqual(s.window_size(window), (900, 700))
                hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], capture_output=True,
                                       text=True, check=True).stdout
                self.assertIn("minimum size: 600 by 500", hints)
                for port in inspector_ports:
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection(("127.0.0.1", port), timeout=5).close()

                subprocess.run([s.executable("shell_wm_close"), window], check=True)
                out, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            self.assertEqual(proc.returncode, 0, err)
            self.assertIsNone(s.find_window(s.MAIN_TITLE))


@unittest.skipUnless(os.path.exists(s.executable("vorlane-automation")), "no automation build")
class ContextPanic(unittest.TestCase):
    def test_a_panic_while_the_context_is_built_exits_101_before_any_window(self):
        with s.temp_root() as root:
            env = s.private_env(root)
            env["VORLANE_TEST_CONTEXT_PANIC"] = "1"
            done = subprocess.run([s.executable("vorlane-automation")], env=env, capture_output=True, text=True,
                                  timeout=60)
            self.assertEqual(done.returncode, 101)
            lines = done.stderr.splitlines()
            self.assertEqual(len(lines), 1, done.stderr)
            self.assertTrue(lines[0].startswith("the generated application context panicked during its creation"))
            self.assertEqual(done.stdout, "")
            # Nothing was created: no web-view data, no log file.
            self.assertFalse(os.path.exists(os.path.join(env["XDG_STATE_HOME"], "org.tolmira")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
