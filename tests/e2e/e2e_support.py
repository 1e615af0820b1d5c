"""What the black-box tests share: where the built programs and the stand-ins are, and a test case
whose programs see only a temporary working directory and home (no config.ini unless a test writes
one), optionally with the stand-in adb first on PATH."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
SUPPORT_DIR = os.environ.get("SUPPORT_DIR", os.path.join(HERE, "..", "support"))
TAPWRIGHT = os.path.abspath(os.path.join(BUILD_DIR, "tapwright"))
BASKETEER = os.path.abspath(os.path.join(BUILD_DIR, "basketeer"))
sys.path.insert(0, SUPPORT_DIR)


class SandboxTestCase(unittest.TestCase):
    prefix = "e2e_"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.prefix)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.cwd = os.path.join(self.dir, "cwd")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.cwd)
        os.makedirs(self.home)
        self.env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}

    def install_fake_adb(self):
        """Puts the stand-in adb first on PATH; its phone lives in self.phone."""
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(SUPPORT_DIR, "fake_adb.py")), os.path.join(bin_dir, "adb"))
        self.phone = os.path.join(self.dir, "phone")
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        self.env["FAKE_ADB_STATE"] = self.phone


def running(pid):
    """Whether pid runs (a zombie nobody has reaped yet does not)."""
    listing = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], stdout=subprocess.PIPE, text=True)
    state = listing.stdout.strip()
    return bool(state) and not state.startswith("Z")
