"""cmake --install of the build: the executable, a desktop entry that desktop-file-validate
accepts and that starts the installed executable, and the icons in the hicolor theme, both
straight under a prefix and staged through DESTDIR."""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1))
ICONS = {"32x32": 32, "128x128": 128, "256x256": 256}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, env=env,
                       stdout=subprocess.DEVNULL, timeout=60)

    def test_the_files_land_under_the_prefix_and_the_entry_starts_the_installed_executable(self):
        with tempfile.TemporaryDirectory() as tmp:
            user_prefix = os.path.join(tmp, "home", ".local")
            stage = os.path.join(tmp, "stage")
            # (prefix, DESTDIR, where the files are): a user's own prefix, and a system one staged.
            for prefix, destdir, root in ((user_prefix, None, user_prefix),
                                          ("/usr/local", stage, stage + "/usr/local")):
                with self.subTest(prefix=prefix, destdir=destdir):
                    self.install(prefix, destdir)
                    executable = os.path.join(root, "bin", "vorlane")
                    self.assertTrue(os.access(executable, os.X_OK))
                    with open(executable, "rb") as f:
                        self.assertEqual(f.read(4), b"\x7fELF")
                    self.assertEqual(sorted(os.listdir(os.path.join(root, "bin"))), ["vorlane"])

                    entry = os.path.join(root, "share", "applications", "org.tolmira.desktop")
                    checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True,
                                             timeout=30)
                    self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
                    parsed = configparser.ConfigParser(interpolation=None)
                    parsed.optionxform = str
                    parsed.read(entry)
                    desktop = parsed["Desktop Entry"]
                    self.assertEqual(desktop["Name"], "Vorlane")
                    self.assertEqual(desktop["Exec"], '"%s"' % os.path.join(prefix, "bin", "vorlane"))
                    self.assertEqual(desktop["Icon"], "org.tolmira")

                    for folder, size in ICONS.items():
                        icon = os.path.join(root, "share", "icons", "hicolor", folder, "apps", "org.tolmira.png")
                        self.assertEqual(png_size(icon), (size, size))


if __name__ == "__main__":
    if not shutil.which("desktop-file-validate"):
        print("desktop-file-validate is missing: scripts/install-deps installs it")
        sys.exit(1)
    unittest.main(verbosity=2)
