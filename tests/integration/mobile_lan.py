"""Network namespaces for the mobile link's tests, made without names so that they end with
the test's processes whatever happens: the test runs in a namespace of its own (the
desktop's), and a phone gets a second one joined to it by a veth pair, the desktop at
10.77.0.1 and the phone at 10.77.0.2. Nothing reaches the machine's own network."""

import contextlib
import ctypes
import os
import signal
import subprocess
import sys
import time

DESKTOP, PHONE = "10.77.0.1", "10.77.0.2"
_CLONE_NEWNET = 0x40000000
_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_MARK = "VORLANE_OWN_NETWORK"


def run_in_own_network():
    """Re-runs this script in a fresh network namespace with loopback up, once."""
    if os.environ.get(_MARK) != "inside":
        env = dict(os.environ, **{_MARK: "inside"})
        script = "ip link set lo up && exec \"$0\" \"$@\""
        os.execvpe("unshare", ["unshare", "--net", "--", "sh", "-c", script, sys.executable] + sys.argv, env)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def ip(*args, netns_pid=None):
    cmd = ["ip"] + list(args)
    if netns_pid is not None:
        cmd = ["nsenter", f"--net=/proc/{netns_pid}/ns/net"] + cmd
    subprocess.run(cmd, check=True)


class PhoneLan:
    """The phone's namespace, held by a sleeping process that dies with the test, and the
    veth pair; close() removes both (the kernel would as well once the test has ended)."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"], preexec_fn=_die_with_parent)
        try:
            self._wait_for_own_namespace()
            ip("link", "add", "vdesk", "type", "veth", "peer", "name", "vphone")
            ip("link", "set", "vphone", "netns", str(self.holder.pid))
            ip("addr", "add", DESKTOP + "/24", "dev", "vdesk")
            ip("link", "set", "vdesk", "up")
            for args in (("link", "set", "lo", "up"), ("addr", "add", PHONE + "/24", "dev", "vphone"),
                         ("link", "set", "vphone", "up")):
                ip(*args, netns_pid=self.holder.pid)
        except BaseException:
            self.close()
            raise

    def _wait_for_own_namespace(self):
        """Until unshare has made the namespace and become the sleeper in it."""
        own = os.stat("/proc/self/ns/net").st_ino
        deadline = time.monotonic() + 60
        while self.holder.poll() is None and time.monotonic() < deadline:
            with open(f"/proc/{self.holder.pid}/comm") as f:
                if f.read().strip() == "sleep" and os.stat(f"/proc/{self.holder.pid}/ns/net").st_ino != own:
                    return
            time.sleep(0.01)
        raise RuntimeError("the phone's namespace did not come up")

    def phone_ip(self, *args):
        ip(*args, netns_pid=self.holder.pid)

    @contextlib.contextmanager
    def phone_side(self):
        """Sockets made by this thread inside the block belong to the phone's namespace."""
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        phone = os.open(f"/proc/{self.holder.pid}/ns/net", os.O_RDONLY)
        try:
            if _libc.setns(phone, _CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns into the phone's namespace")
            try:
                yield
            finally:
                if _libc.setns(own, _CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(own)
            os.close(phone)

    def close(self):
        subprocess.run(["ip", "link", "del", "vdesk"], stderr=subprocess.DEVNULL, check=False)
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
