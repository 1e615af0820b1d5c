"""Black-box tests of tapwright facing a phone that misbehaves: the stand-in adb (fake_adb.py, first on
PATH) answers as real adb does without a phone, with a locked, wedged or keyboard-less one, and the
stand-in chat server scripts the model. Each situation shows the line the user always saw, then one
line that names the cause, and the run ends as it always did. A wedged adb is stopped at its deadline
or on Ctrl-C / SIGTERM, and nothing is left running or lying in the temporary folder."""

import base64
import json
import os
import re
import signal
import stat
import subprocess
import time
import unittest

from e2e_support import TAPWRIGHT, SandboxTestCase, answer, executing, finish, finished, running  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-faults-e2e-0123456789"
ADB_KEYBOARD = "com.android.adbkeyboard/.AdbIME"
LATIN = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME"
HOSTILE_IME = "com.x/.Y; reboot #"
FAILED = "Failed to capture screenshot\n"
SCREEN_DARK = "the screen may be off, locked, or showing a protected window"
NO_KEYBOARD = ("The ADB Keyboard is not installed or not enabled on the phone; "
               "check with: adb shell ime list -s\n")
UNKNOWN_IME = ("Action failed: adb shell ime set failed: Unknown input method com.android.adbkeyboard/.AdbIME "
               "cannot be selected for user #0\n")
LONG_TEXT = "酸奶" * 25000  # 150,000 bytes: one Base64 argument of it would pass the phone's limit


class FaultTestCase(SandboxTestCase):
    prefix = "tapwright_faults_"

    def setUp(self):
        self.require(TAPWRIGHT)
        super().setUp()
        self.install_fake_adb()
        # tapwright's private screenshot folders go here, where a test can see what is left.
        self.use_private_tmp()
        self.server = None

    def phone_state(self, **values):
        os.makedirs(self.phone, exist_ok=True)
        with open(os.path.join(self.phone, "state.json"), "w", encoding="utf-8") as f:
            json.dump(values, f, ensure_ascii=False)

    def read_phone_state(self):
        with open(os.path.join(self.phone, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def adb_calls(self):
        try:
            with open(os.path.join(self.phone, "calls.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def hung_pids(self):
        try:
            with open(os.path.join(self.phone, "hung.pids"), encoding="utf-8") as f:
                return [int(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def command(self, replies, settings=None, record=None, finish_file=None):
        if self.server is not None:
            self.server.stop()
        self.server = chat_server.start({"queues": {"*": replies}})
        self.addCleanup(self.server.stop)
        config = os.path.join(self.dir, "config.ini")
        lines = {"PHONE_AGENT_BASE_URL": f"http://127.0.0.1:{self.server.port}/v1",
                 "PHONE_AGENT_API_KEY": SECRET, "PHONE_AGENT_MODEL": "vision-test", "PHONE_AGENT_MAX_STEPS": "10"}
        lines.update(settings or {})
        with open(config, "w", encoding="utf-8") as f:
            f.write("".join(f"{key}={value}\n" for key, value in lines.items()))
        record = record or os.path.join(self.dir, "out", "record.txt")
        finish_file = finish_file or os.path.join(self.dir, "out", "finish.txt")
        return [TAPWRIGHT, "-c", config, "-r", record, "-f", finish_file, "测试任务"]

    def run_task(self, replies, settings=None, stdin=b"", **files):
        result = subprocess.run(self.command(replies, settings, **files), cwd=self.cwd, env=self.env, input=stdin,
                                capture_output=True, timeout=240)
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stderr)
        self.assertEqual(result.stdout, b"")
        return result.returncode, stderr

    def assertNothingLeft(self):
        """No adb that hung still runs, and no private screenshot folder is left."""
        pids = self.hung_pids()
        deadline = time.monotonic() + 10
        while any(running(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([pid for pid in pids if running(pid)], [], "hung adb processes left running")
        self.assertEqual(os.listdir(self.tmp), [], "nothing is left in the temporary folder")


class PhoneFaultsTest(FaultTestCase):
    def test_each_situation_names_its_cause(self):
        two = [["R58M123", "device"], ["emulator-5554", "device"]]
        broadcast_denied = re.escape(
            "Action failed: adb shell am broadcast failed: java.lang.SecurityException: Permission Denial: "
            "not allowed to send broadcast ADB_INPUT_B64 from pid=") + r"\d+" + re.escape(", uid=2000\n")
        sensitive = answer("Tap", element=[500, 500], message="确认付款 ¥59.90")
        cases = [
            # name, phone state, settings, replies, stdin, expected console (text, or compiled pattern)
            ("no device", {"devices": []}, {}, [finish()], b"",
             FAILED + "adb: no devices/emulators found (connect the phone and turn on USB debugging)\n"),
            ("unauthorized", {"devices": [["R58M123", "unauthorized"]]}, {}, [finish()], b"",
             FAILED + "adb: device unauthorized (accept the USB debugging prompt on the phone)\n"),
            ("offline", {"devices": [["R58M123", "offline"]]}, {}, [finish()], b"",
             FAILED + "adb: device offline (reconnect the phone)\n"),
            ("two phones", {"devices": two}, {}, [finish()], b"",
             FAILED + "adb: more than one device/emulator (choose one with PHONE_AGENT_DEVICE in the config file; "
                      "adb devices lists them)\n"),
            ("a serial that is not attached", {"devices": two}, {"PHONE_AGENT_DEVICE": "R58X"}, [finish()], b"",
             FAILED + "adb: device 'R58X' not found (compare PHONE_AGENT_DEVICE with the serials adb devices lists)\n"),
            ("a wedged phone", {"hang": "screencap", "hang_child": True}, {"PHONE_AGENT_ADB_TIMEOUT_SECONDS": "1"},
             [finish()], b"", FAILED + "adb shell screencap timed out after 1 s\n"),
            ("an empty picture", {"screenshot": "empty"}, {}, [finish()], b"",
             FAILED + "The screenshot is empty: " + SCREEN_DARK + "\n"),
            ("not a PNG", {"screenshot": "not_png"}, {}, [finish()], b"",
             FAILED + "The screenshot is not a readable PNG image (84 bytes)\n"),
            ("a PNG cut short", {"screenshot": "truncated"}, {}, [finish()], b"",
             FAILED + "The screenshot is not a readable PNG image (16 bytes)\n"),
            ("a dark screen, told once", {"screenshot": "one_colour"}, {}, [answer("Back"), answer("Back"), finish()],
             b"", "The screenshot is all one colour: " + SCREEN_DARK + "\n" + executing("返回上一页") * 2
             + finished()),
            ("a picture whose header is whole goes to the model", {"screenshot": "truncated_data"}, {}, [finish()], b"",
             finished()),
            ("no ADB Keyboard", {"imes": [LATIN]}, {},
             [answer("Type", text="酸奶"), answer("Type", text="牛奶"), finish()], b"", executing('输入 "酸奶"') + UNKNOWN_IME + NO_KEYBOARD + executing('输入 "牛奶"') + UNKNOWN_IME
             + finished()),
            ("a broadcast the phone refuses", {"fail_broadcast": ["ADB_INPUT_B64"]}, {},
             [answer("Type", text="酸奶"), finish()], b"",
             re.compile(re.escape(executing('输入 "酸奶"')) + broadcast_denied + re.escape(finished()) + r"\Z")),
            ("a hostile input method id", {"ime": HOSTILE_IME, "imes": [LATIN, ADB_KEYBOARD, HOSTILE_IME]}, {},
             [answer("Type", text="酸奶"), finish()], b"",
             executing('输入 "酸奶"') + "The keyboard was not switched back: the previous input method's id is not "
             "of the form package/class\n" + finished()),
            ("long text", {}, {}, [answer("Type", text=LONG_TEXT), finish()], b"",
             executing('输入 "' + LONG_TEXT + '"') + finished()),
            ("a wait too long", {}, {"PHONE_AGENT_MAX_WAIT_SECONDS": "1"},
             [answer("Wait", duration="4294967295 seconds"), finish()], b"",
             executing("等待 4294967295 seconds") + "Wait shortened from 4294967295 to 1 seconds\n" + finished()),
            ("a sensitive tap with standard input closed", {}, {}, [sensitive, finish()], b"",
             executing("点击 [500, 500]") + "Sensitive operation: 确认付款 ¥59.90\nConfirm? (Y/N): \n"
             "Standard input is closed: the sensitive operation goes ahead without confirmation\n" + finished()),
            ("a tap in JSON with negative coordinates", {}, {}, [answer("Tap", element=[-5, -1200]), finish()], b"",
             executing("点击") + "Action failed: No element coordinates\n" + finished()),
        ]
        for name, state, settings, replies, stdin, expected in cases:
            with self.subTest(name):
                self.reset_phone()
                self.phone_state(**state)
                status, stderr = self.run_task(replies, settings, stdin)
                self.assertEqual(status, 0, stderr[:2000])
                if isinstance(expected, re.Pattern):
                    self.assertRegex(stderr, expected)
                else:
                    self.assertEqual(stderr, expected)
                self.check_phone(name)
                self.assertNothingLeft()

    def reset_phone(self):
        for file in ("state.json", "calls.jsonl", "hung.pids"):
            try:
                os.remove(os.path.join(self.phone, file))
            except FileNotFoundError:
                pass

    def check_phone(self, name):
        """What each situation leaves on the (stand-in) phone."""
        calls = self.adb_calls()
        phone = self.read_phone_state()
        if name == "a broadcast the phone refuses":
            self.assertEqual(phone["ime"], LATIN, "the keyboard is switched back after the failure")
        elif name == "a hostile input method id":
            self.assertEqual(phone["typed"], ["", "酸奶"])
            self.assertNotIn(["shell", "ime", "set", HOSTILE_IME], calls, "the id never reaches the phone's shell")
        elif name == "long text":
            self.assertEqual(phone["field"], LONG_TEXT, "all of it arrives, in order")
            pieces = [call[-1] for call in calls if "ADB_INPUT_B64" in call and call[-1]]
            self.assertGreater(len(pieces), 1)
            self.assertLessEqual(max(len(piece) for piece in pieces), 16 * 1024)
            self.assertEqual("".join(base64.b64decode(p).decode("utf-8") for p in pieces), LONG_TEXT)
        elif name == "a sensitive tap with standard input closed":
            self.assertIn(["shell", "input", "tap", "540", "1200"], calls)
        elif name == "a tap in JSON with negative coordinates":
            self.assertFalse([call for call in calls if call[:2] == ["shell", "input"]], "nothing is tapped")
        elif name == "no ADB Keyboard":
            self.assertEqual(phone["typed"], [])

    def test_adb_that_cannot_be_found(self):
        home = self.home
        places = [home + "/.basketeer/platform-tools/adb", home + "/Library/Android/sdk/platform-tools/adb",
                  "/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb", "/bin/adb"]
        if any(os.path.exists(place) for place in places[2:]):
            self.skipTest("an adb is installed on this machine")
        self.env["PATH"] = "/usr/bin:/bin"
        status, stderr = self.run_task([finish()])
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, FAILED + "adb not found: looked on PATH and at " + ", ".join(places) +
                         " (install it: sudo apt install adb on Debian/Ubuntu, brew install --cask "
                         "android-platform-tools on macOS)\n")

    def test_device_files_as_record_and_finish_files(self):
        status, stderr = self.run_task([answer("Record", message="页面"), finish()], record="/dev/null",
                                       finish_file="/dev/null")
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, executing("记录: 页面") + finished())
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode), "/dev/null is still a device")


class WedgedPhoneTest(FaultTestCase):
    def test_a_hanging_adb_is_stopped_at_its_deadline(self):
        self.phone_state(hang="pull", hang_child=True)
        started = time.monotonic()
        status, stderr = self.run_task([finish()], {"PHONE_AGENT_ADB_TIMEOUT_SECONDS": "2"})
        elapsed = time.monotonic() - started
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, FAILED + "adb pull timed out after 2 s\n")
        self.assertEqual(len(self.hung_pids()), 2, "adb and the child it started")
        self.assertLess(elapsed, 60, "the deadline ended the wait")
        self.assertNothingLeft()
        # Nothing more is asked of a phone that stopped answering.
        self.assertEqual([call[0] for call in self.adb_calls()], ["shell", "pull"])

    def test_a_signal_while_adb_hangs_ends_the_run(self):
        for signal_number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal.Signals(signal_number).name):
                for file in ("calls.jsonl", "hung.pids"):
                    if os.path.exists(os.path.join(self.phone, file)):
                        os.remove(os.path.join(self.phone, file))
                self.phone_state(hang="pull", hang_child=True)
                process = subprocess.Popen(self.command([finish()]), cwd=self.cwd, env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + 60
                    while len(self.hung_pids()) < 2 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(len(self.hung_pids()), 2, "the pull hangs")
                    self.assertTrue(any(name.startswith("tapwright") for name in os.listdir(self.tmp)),
                                    "the private screenshot folder exists while the pull hangs")
                    process.send_signal(signal_number)
                    stdout, stderr = process.communicate(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual(process.returncode, status)
                self.assertEqual(stderr, b"", "nothing is said on the way out")
                self.assertEqual(stdout, b"")
                self.assertNothingLeft()


class ChosenPhoneTest(FaultTestCase):
    def test_the_device_setting_reaches_every_adb_command(self):
        # Without the serial every one of these commands would fail: two phones are attached.
        self.phone_state(devices=[["R58M123", "device"], ["emulator-5554", "device"]])
        replies = [
            answer("Launch", app="设置"),
            answer("Tap", element=[500, 500]),
            answer("Type", text="酸奶"),
            answer("Swipe", start=[500, 800], end=[500, 200]),
            answer("Double Tap", element=[500, 500]),
            answer("Long Press", element=[500, 500]),
            answer("Back"),
            answer("Home"),
            finish(),
        ]
        status, stderr = self.run_task(replies, {"PHONE_AGENT_DEVICE": "emulator-5554"})
        self.assertEqual(status, 0, stderr)
        self.assertNotIn("Action failed", stderr)
        self.assertTrue(stderr.endswith(finished()), stderr)
        calls = self.adb_calls()
        kinds = {tuple(call[2:4]) if call[2] == "shell" else (call[2],) for call in calls}
        for kind in [("shell", "screencap"), ("pull",), ("shell", "rm"), ("shell", "dumpsys"), ("shell", "monkey"),
                     ("shell", "input"), ("shell", "settings"), ("shell", "ime"), ("shell", "am")]:
            self.assertIn(kind, kinds)
        self.assertEqual([call for call in calls if call[:2] != ["-s", "emulator-5554"]], [])
        self.assertEqual(self.read_phone_state()["typed"], ["", "酸奶"])


if __name__ == "__main__":
    unittest.main()
