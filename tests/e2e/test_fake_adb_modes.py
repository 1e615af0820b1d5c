"""The stand-in adb's modes answer as real adb does: a table of situations, each with the words and
the exit status a program sees; the pictures screencap leaves; a hanging call that only a signal to
its process group ends, its child holding the output included."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from e2e_support import SUPPORT_DIR, running  # noqa: E402

FAKE_ADB = os.path.abspath(os.path.join(SUPPORT_DIR, "fake_adb.py"))
ADB_KEYBOARD = "com.android.adbkeyboard/.AdbIME"
LATIN = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME"
UNAUTHORIZED = ("device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n")
SCREENCAP = ["shell", "screencap", "-p", "/sdcard/screenshot.png"]
PULL = ["pull", "/sdcard/screenshot.png", "local.png"]


def grey_pixels(png):
    """The pixel bytes of an 8-bit greyscale PNG without filters, as fake_adb.py writes them."""
    pos, data, width = 8, b"", 0
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        if kind == b"IHDR":
            width = struct.unpack(">I", png[pos + 8:pos + 12])[0]
        elif kind == b"IDAT":
            data += png[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(data)
    return b"".join(raw[i + 1:i + 1 + width] for i in range(0, len(raw), width + 1))


class FakeAdbModes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fake_adb_modes_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.phone = os.path.join(self.dir, "phone")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "FAKE_ADB_STATE": self.phone}

    def state(self, **values):
        os.makedirs(self.phone, exist_ok=True)
        with open(os.path.join(self.phone, "state.json"), "w", encoding="utf-8") as f:
            json.dump(values, f)

    def adb(self, args, env=None):
        return [sys.executable, "-S", FAKE_ADB] + args, dict(self.env, **(env or {}))

    def run_adb(self, args, env=None):
        command, environment = self.adb(args, env)
        done = subprocess.run(command, env=environment, cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        return done.stdout.decode("utf-8"), done.returncode

    def test_situations_print_and_exit_as_real_adb(self):
        one = [["R58M123", "device"]]
        two = [["R58M123", "device"], ["emulator-5554", "device"]]
        cases = [
            # name, state, arguments, environment, output, exit status
            ("default phone answers any serial", {}, ["-s", "ANY", "shell", "input", "tap", "1", "2"], {}, "", 0),
            ("no device", {"devices": []}, SCREENCAP, {}, "adb: no devices/emulators found\n", 1),
            ("no device, pull", {"devices": []}, PULL, {},
             "adb: error: failed to get feature set: no devices/emulators found\n", 1),
            ("unauthorized", {"devices": [["R58M123", "unauthorized"]]}, SCREENCAP, {}, "adb: " + UNAUTHORIZED, 1),
            ("offline", {"devices": [["R58M123", "offline"]]}, SCREENCAP, {}, "adb: device offline\n", 1),
            ("two devices", {"devices": two}, SCREENCAP, {}, "adb: more than one device/emulator\n", 1),
            ("two devices, one chosen", {"devices": two}, ["-s", "emulator-5554"] + SCREENCAP, {}, "", 0),
            ("two devices, ANDROID_SERIAL", {"devices": two}, SCREENCAP, {"ANDROID_SERIAL": "R58M123"}, "", 0),
            ("unknown serial", {"devices": one}, ["-s", "X"] + SCREENCAP, {}, "adb: device 'X' not found\n", 1),
            ("-s wins over ANDROID_SERIAL", {"devices": one}, ["-s", "R58M123"] + SCREENCAP,
             {"ANDROID_SERIAL": "gone"}, "", 0),
            ("devices lists them", {"devices": [["R58M123", "unauthorized"]]}, ["devices"], {},
             "List of devices attached\nR58M123\tunauthorized\n\n", 0),
            ("devices with nothing attached", {"devices": []}, ["devices"], {}, "List of devices attached\n\n", 0),
            ("ime set without the ADB Keyboard", {"imes": [LATIN]}, ["shell", "ime", "set", ADB_KEYBOARD], {},
             "Unknown input method %s cannot be selected for user #0\n" % ADB_KEYBOARD, 255),
            ("ime list -s with it", {}, ["shell", "ime", "list", "-s"], {}, LATIN + "\n" + ADB_KEYBOARD + "\n", 0),
            ("ime list -s without it", {"imes": [LATIN]}, ["shell", "ime", "list", "-s"], {}, LATIN + "\n", 0),
            ("hostile input method id", {"ime": "com.x/.Y; reboot #"},
             ["shell", "settings", "get", "secure", "default_input_method"], {}, "com.x/.Y; reboot #\n", 0),
            ("failing broadcast", {"ime": ADB_KEYBOARD, "fail_broadcast": ["ADB_INPUT_B64"]},
             ["shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", "eA=="], {},
             "Exception occurred while executing 'broadcast':\njava.lang.SecurityException: Permission Denial: "
             "not allowed to send broadcast ADB_INPUT_B64 from pid=<pid>, uid=2000\n", 255),
            ("other broadcasts still work", {"ime": ADB_KEYBOARD, "fail_broadcast": ["ADB_INPUT_B64"]},
             ["shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"], {},
             "Broadcasting: Intent { act=ADB_CLEAR_TEXT flg=0x400000 }\nBroadcast completed: result=0\n", 0),
        ]
        for name, state, args, env, output, status in cases:
            with self.subTest(name):
                shutil.rmtree(self.phone, ignore_errors=True)
                self.state(**state)
                out, code = self.run_adb(args, env)
                if "<pid>" in output:
                    prefix, suffix = output.split("<pid>")
                    self.assertTrue(out.startswith(prefix) and out.endswith(suffix), out)
                else:
                    self.assertEqual(out, output)
                self.assertEqual(code, status)
                with open(os.path.join(self.phone, "calls.jsonl"), encoding="utf-8") as f:
                    self.assertEqual([json.loads(line) for line in f], [args], "every call is logged as given")

    def test_screenshots(self):
        def capture(kind):
            shutil.rmtree(self.phone, ignore_errors=True)
            self.state(screen=[60, 90], **({"screenshot": kind} if kind else {}))
            self.assertEqual(self.run_adb(SCREENCAP), ("", 0))
            self.assertEqual(self.run_adb(PULL)[1], 0)
            with open(os.path.join(self.dir, "local.png"), "rb") as f:
                return f.read()

        signature = b"\x89PNG\r\n\x1a\n"
        default = capture(None)
        self.assertEqual(struct.unpack(">II", default[16:24]), (60, 90))
        self.assertGreater(len(set(grey_pixels(default))), 1, "a normal screen is not one colour")
        self.assertEqual(set(grey_pixels(capture("one_colour"))), {0})
        self.assertEqual(capture("empty"), b"")
        truncated = capture("truncated")
        self.assertTrue(truncated.startswith(signature) and len(truncated) < 24, "no whole header")
        cut = capture("truncated_data")
        self.assertEqual(cut, default[:len(default) // 2])
        self.assertFalse(capture("not_png").startswith(signature))

    def start_hanging(self, **state):
        self.state(**state)
        command, environment = self.adb(SCREENCAP)
        process = subprocess.Popen(command, env=environment, cwd=self.dir, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        pids_file = os.path.join(self.phone, "hung.pids")
        expected = 2 if state.get("hang_child") else 1
        deadline = time.monotonic() + 30
        pids = []
        while len(pids) < expected and time.monotonic() < deadline:
            time.sleep(0.05)
            if os.path.exists(pids_file):
                with open(pids_file) as f:
                    pids = [int(line) for line in f.read().split()]
        self.assertEqual(len(pids), expected, "the call started to hang")
        self.assertEqual(pids[0], process.pid)
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in pids[1:] if running(p)])
        return process, pids

    def test_a_hanging_call_waits_until_its_group_is_stopped(self):
        for kind in ["screencap", "*", "shell"]:
            with self.subTest(kind):
                shutil.rmtree(self.phone, ignore_errors=True)
                process, _ = self.start_hanging(hang=kind)
                time.sleep(0.3)
                self.assertIsNone(process.poll(), "still waiting")
                os.killpg(process.pid, signal.SIGTERM)
                self.assertEqual(process.wait(timeout=30), -signal.SIGTERM)
                process.stdout.close()
        shutil.rmtree(self.phone, ignore_errors=True)
        self.state(hang="pull")
        self.assertEqual(self.run_adb(SCREENCAP), ("", 0), "only the chosen command hangs")

    def test_a_hanging_calls_child_holds_the_output(self):
        process, pids = self.start_hanging(hang="screencap", hang_child=True)
        os.kill(process.pid, signal.SIGKILL)  # the call alone
        process.wait(timeout=30)
        self.assertTrue(running(pids[1]), "the child runs on")
        os.set_blocking(process.stdout.fileno(), False)
        self.assertIsNone(process.stdout.read(), "no end of file while the child holds the output")
        os.killpg(process.pid, signal.SIGTERM)  # the group's id outlives its leader
        deadline = time.monotonic() + 30
        while running(pids[1]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(running(pids[1]))
        os.set_blocking(process.stdout.fileno(), True)
        self.assertEqual(process.stdout.read(), b"")
        process.stdout.close()


if __name__ == "__main__":
    unittest.main()
