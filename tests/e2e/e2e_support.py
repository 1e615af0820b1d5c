"""What the black-box tests share: where the built programs and the stand-ins are, and a test case
whose programs see only a temporary working directory and home (no config.ini unless a test writes
one), with either the real adb client talking to simulated devices through a private adb server,
or the argument-level stand-in adb first on PATH."""

import json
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
import adb_device  # noqa: E402


# Model replies as the stand-in chat server sends them, and the console lines they lead to.

def answer(name, usage=None, reasoning=None, **parameters):
    """A model reply holding one action in the answer format, with its usage and reasoning when given."""
    action = {"name": name}
    if parameters:
        action["parameters"] = parameters
    reply = {"content": "<answer>" + json.dumps(action, ensure_ascii=False) + "</answer>"}
    if reasoning is not None:
        reply["reasoning"] = reasoning
    if usage:
        reply["usage"] = usage
    return reply


def finish(message="好了"):
    return answer("finish", message=message)


def executing(description):
    """The console's lines for an action carried out."""
    return "【执行】" + description + "\n\n"


def finished(message="好了"):
    """The console's lines for a finish with its message."""
    return "【完成】完成任务 - " + message + "\n\n"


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

    def require(self, *programs):
        """Skips the test unless each program is built."""
        for program in programs:
            if not os.access(program, os.X_OK):
                self.skipTest("%s is not built" % os.path.basename(program))

    def use_private_tmp(self):
        """Gives the programs their own TMPDIR, self.tmp, where a test can see what they leave."""
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmp)
        self.env["TMPDIR"] = self.tmp

    def install_fake_adb(self):
        """Puts the stand-in adb first on PATH; its phone lives in self.phone."""
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(SUPPORT_DIR, "fake_adb.py")), os.path.join(bin_dir, "adb"))
        self.phone = os.path.join(self.dir, "phone")
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        self.env["FAKE_ADB_STATE"] = self.phone


    def install_real_adb(self, shell_v2=(True,)):
        """Starts a private adb server (its own port, never 5037) and one simulated device per entry
        of `shell_v2` (True: shell v2, False: the old shell protocol), each attached with `adb
        connect`; all of it is stopped at cleanup. The programs under test reach the server through
        ANDROID_ADB_SERVER_PORT in self.env. self.devices are the devices, self.phone the first one's
        folder (the same state.json as the stand-in's). Skips the test when adb is not installed."""
        if adb_device.adb_path() is None:
            self.skipTest("adb is not installed (scripts/setup installs it)")
        server = adb_device.AdbServer(self.env, os.path.join(self.dir, "adb-server.log"))
        self.devices = []
        for index, v2 in enumerate(shell_v2):
            device = adb_device.Device(os.path.join(self.dir, "phone%d" % index), shell_v2=v2).start()
            self.addCleanup(device.stop)
            self.devices.append(device)
        self.addCleanup(server.stop)
        server.start()
        for device in self.devices:
            server.connect(device)
        self.adb_server = server
        self.env = server.env
        self.phone = self.devices[0].folder


def running(pid):
    """Whether pid runs (a zombie nobody has reaped yet does not)."""
    listing = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], stdout=subprocess.PIPE, text=True)
    state = listing.stdout.strip()
    return bool(state) and not state.startswith("Z")
