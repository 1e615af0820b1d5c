"""Black-box tests of tapwright through Debian's real adb client: a private adb server, simulated
devices that speak the ADB protocol (adb_device.py), one with the old shell protocol and one with
shell v2. What the phone's shell receives is the command line that adb joined, split again as sh
would: an argument that does not survive that is what a real phone gets wrong too."""

import base64
import json
import os
import subprocess
import unittest

from e2e_support import TAPWRIGHT, SandboxTestCase, answer  # noqa: E402
import adb_device  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-real-adb-e2e-0123456789"
ADB_KEYBOARD = "com.android.adbkeyboard/.AdbIME"
LATIN = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME"
CHINESE = '你好 世界 "引号"'


def broadcast(text):
    return ["shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg",
            base64.b64encode(text.encode("utf-8")).decode("ascii")]


class RealAdbTestCase(SandboxTestCase):
    prefix = "real_adb_"
    shell_v2 = (True,)

    def setUp(self):
        self.require(TAPWRIGHT)
        super().setUp()
        self.install_real_adb(self.shell_v2)

    def phone_state(self, device, **values):
        with open(os.path.join(device.folder, "state.json"), "w", encoding="utf-8") as f:
            json.dump(values, f, ensure_ascii=False)

    def read_state(self, device):
        with open(os.path.join(device.folder, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def calls(self, device):
        """What the device's shell received, as words, and its pulls; [] when it received nothing."""
        try:
            with open(os.path.join(device.folder, "calls.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def run_task(self, replies, extra_config="", env=None):
        server = chat_server.start({"queues": {"*": replies}}, os.path.join(self.dir, "requests.jsonl"))
        self.addCleanup(server.stop)
        config = os.path.join(self.dir, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"PHONE_AGENT_BASE_URL=http://127.0.0.1:{server.port}/v1\n"
                    f"PHONE_AGENT_API_KEY={SECRET}\nPHONE_AGENT_MODEL=vision-test\n"
                    f"PHONE_AGENT_MAX_STEPS=10\n{extra_config}")
        result = subprocess.run([TAPWRIGHT, "-c", config, "测试任务"], cwd=self.cwd, env=env or self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stderr)
        return result.returncode, stderr


class TypingOldShellTest(RealAdbTestCase):
    """A phone without shell v2: every command exits 0 and the client refuses lines over 4090 bytes."""
    shell_v2 = (False,)

    def test_texts_arrive_whole_and_the_keyboard_is_restored(self):
        phone = self.devices[0]
        big = ("购物清单 shopping 'list' \"引号\" $(x) `y` \\ 😀\n" * 4000)[:150 * 1024]
        for name, text in [("chinese with spaces and quotes", CHINESE), ("empty", ""), ("150 KB", big)]:
            with self.subTest(name):
                self.phone_state(phone, field="旧的内容", ime=LATIN)
                status, stderr = self.run_task([answer("Type", text=text), answer("finish", message="好")])
                self.assertEqual(status, 0, stderr)
                self.assertFalse("Action failed" in stderr, stderr[-300:])
                state = self.read_state(phone)
                self.assertEqual(state["field"], text)
                self.assertEqual(state["ime"], LATIN, "the keyboard is switched back")
                typing = [c for c in self.calls(phone) if c[:2] in (["shell", "am"], ["shell", "ime"])]
                # The warm-up's empty message reaches the phone as an empty word.
                self.assertEqual(typing[:3], [["shell", "ime", "set", ADB_KEYBOARD], broadcast(""),
                                              ["shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"]])
                self.assertEqual(typing[-1], ["shell", "ime", "set", LATIN])
                if name != "150 KB":
                    self.assertEqual(typing[3:-1], [broadcast(text)])
                os.remove(os.path.join(phone.folder, "calls.jsonl"))

    def test_taps_are_scaled_to_the_screen(self):
        phone = self.devices[0]
        self.phone_state(phone, screen=[720, 1600])
        status, stderr = self.run_task([answer("Tap", element=[500, 250]),
                                        answer("Swipe", start=[500, 800], end=[500, 200]),
                                        answer("finish", message="好")])
        self.assertEqual(status, 0, stderr)
        self.assertEqual(self.read_state(phone)["inputs"],
                         [["tap", "360", "400"], ["swipe", "360", "1280", "360", "320", "400"]])


class TypingShellV2Test(TypingOldShellTest):
    """A phone with shell v2: statuses come back, and long command lines are allowed."""
    shell_v2 = (True,)


class ChosenDeviceTest(RealAdbTestCase):
    shell_v2 = (True, False)

    def test_the_device_setting_reaches_only_the_chosen_one_of_two(self):
        first, second = self.devices
        status, stderr = self.run_task([answer("Tap", element=[500, 500]), answer("finish", message="好")],
                                       extra_config="PHONE_AGENT_DEVICE=%s\n" % second.serial)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(self.calls(first), [])
        self.assertEqual(self.read_state(second)["inputs"], [["tap", "540", "1200"]])
        self.assertIn(["pull", "/sdcard/screenshot.png"], self.calls(second))


class AdbServerTest(SandboxTestCase):
    """adb's own server, started by the first command or out of reach: its chatter is never the cause."""
    prefix = "real_adb_server_"

    def setUp(self):
        self.require(TAPWRIGHT)
        if adb_device.adb_path() is None:
            self.skipTest("adb is not installed (scripts/setup installs it)")
        super().setUp()

    def run_task(self, env):
        config = os.path.join(self.dir, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write("PHONE_AGENT_BASE_URL=http://127.0.0.1:9/v1\nPHONE_AGENT_API_KEY=%s\n" % SECRET)
        result = subprocess.run([TAPWRIGHT, "-c", config, "测试任务"], cwd=self.cwd, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return result.returncode, result.stderr.decode("utf-8", errors="replace")

    def test_a_server_that_the_first_command_starts(self):
        port = adb_device.free_port()
        env = dict(self.env, ANDROID_ADB_SERVER_PORT=str(port))
        # The server that the first command starts is stopped, whatever the test finds.
        self.addCleanup(subprocess.run, ["adb", "kill-server"], env=env, capture_output=True, timeout=30)
        status, stderr = self.run_task(env)
        self.assertNotIn("daemon", stderr)
        self.assertEqual(stderr, "Failed to capture screenshot\n"
                         "error: no devices/emulators found (connect the phone and turn on USB debugging)\n")

    def test_a_server_out_of_reach(self):
        port = adb_device.free_port()
        env = dict(self.env, ADB_SERVER_SOCKET="tcp:127.0.0.1:%d" % port)
        status, stderr = self.run_task(env)
        self.assertEqual(stderr, "Failed to capture screenshot\ncannot reach the adb server at 127.0.0.1:%d "
                         "(is adb installed and allowed to start its server?)\n" % port)


class RemoteServerTest(RealAdbTestCase):
    """PHONE_AGENT_ADB_SERVER names the adb server, as one on another machine would be named: the
    programs are not told the private server's port any other way."""

    def test_every_command_goes_to_the_named_server(self):
        env = {key: value for key, value in self.env.items() if key != "ANDROID_ADB_SERVER_PORT"}
        address = "127.0.0.1:%d" % self.adb_server.port
        replies = [answer("Tap", element=[500, 500]), answer("Type", text="hi"),
                   answer("finish", message="done")]
        for extra, run_env in (("PHONE_AGENT_ADB_SERVER=%s\n" % address, env),
                               ("", dict(env, PHONE_AGENT_ADB_SERVER=address))):
            with self.subTest(config=bool(extra)):
                status, stderr = self.run_task(replies, extra_config=extra, env=run_env)
                self.assertEqual(status, 0, stderr)
                self.assertNotIn("Failed to capture screenshot", stderr)
                self.assertIn("【完成】", stderr)
                words = [call[1] for call in self.calls(self.devices[0]) if call[0] == "shell"]
                for command in ("screencap", "dumpsys", "input", "settings", "ime", "am", "rm"):
                    self.assertIn(command, words)
                os.remove(os.path.join(self.devices[0].folder, "calls.jsonl"))


if __name__ == "__main__":
    unittest.main()
