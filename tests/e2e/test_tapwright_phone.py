"""Black-box tests of tapwright acting on a phone: scripted model replies from chat_server.py drive
the built program, through the real adb client and a private adb server, against a simulated device
speaking the ADB protocol (adb_device.py, shell v2); the tests check the commands in order as the
phone's shell split them, the record and finish-message files, the console and the exit status."""

import base64
import json
import os
import shutil
import subprocess
import unittest

from e2e_support import TAPWRIGHT, SandboxTestCase, answer, executing, finish  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-phone-e2e-0123456789"
ADB_KEYBOARD = "com.android.adbkeyboard/.AdbIME"
LATIN = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME"
LAUNCHER = "android.intent.category.LAUNCHER"

# What every step does before the model is asked: the screenshot, then the foreground app.
SCREENSHOT = [
    ["shell", "screencap", "-p", "/sdcard/screenshot.png"],
    ["pull", "/sdcard/screenshot.png"],
    ["shell", "rm", "/sdcard/screenshot.png"],
]
STEP = SCREENSHOT + [["shell", "dumpsys", "window"]]


def typed(text, ime=LATIN):
    """The adb calls of typing text while `ime` is the phone's input method."""
    calls = [["shell", "settings", "get", "secure", "default_input_method"]]
    if ime != ADB_KEYBOARD:
        calls.append(["shell", "ime", "set", ADB_KEYBOARD])
    calls += [
        ["shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", ""],
        ["shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"],
        ["shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg",
         base64.b64encode(text.encode("utf-8")).decode("ascii")],
        ["shell", "ime", "set", ime],
    ]
    return calls


class PhoneTestCase(SandboxTestCase):
    prefix = "tapwright_phone_"

    def setUp(self):
        self.require(TAPWRIGHT)
        super().setUp()
        self.install_real_adb()
        # tapwright's private screenshot folders go here, where a test can see that none is left.
        self.use_private_tmp()
        self.log = os.path.join(self.dir, "requests.jsonl")
        self.record = os.path.join(self.dir, "out", "record.txt")
        self.finish = os.path.join(self.dir, "out", "finish.txt")

    def phone_state(self, **values):
        os.makedirs(self.phone, exist_ok=True)
        with open(os.path.join(self.phone, "state.json"), "w", encoding="utf-8") as f:
            json.dump(values, f, ensure_ascii=False)

    def read_phone_state(self):
        with open(os.path.join(self.phone, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def run_task(self, replies, task="测试任务", stdin=b"", max_steps=20):
        server = chat_server.start({"queues": {"*": replies}}, self.log)
        self.addCleanup(server.stop)
        config = os.path.join(self.dir, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"PHONE_AGENT_BASE_URL=http://127.0.0.1:{server.port}/v1\n"
                    f"PHONE_AGENT_API_KEY={SECRET}\nPHONE_AGENT_MODEL=vision-test\n"
                    f"PHONE_AGENT_MAX_STEPS={max_steps}\n")
        result = subprocess.run([TAPWRIGHT, "-c", config, "-r", self.record, "-f", self.finish, task],
                                cwd=self.cwd, env=self.env, input=stdin, capture_output=True, timeout=240)
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(os.listdir(self.tmp), [], "the private screenshot folders are removed")
        return result.returncode, stderr

    def adb_calls(self):
        """What the phone received: each command as its shell split it, and each file pulled."""
        with open(os.path.join(self.phone, "calls.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def assertCalls(self, expected):
        actual = self.adb_calls()
        for index, (got, want) in enumerate(zip(actual, expected)):
            self.assertEqual(got, want, f"adb call {index}")
        self.assertEqual(len(actual), len(expected), actual[len(expected):] or expected[len(actual):])


class PhoneActionsTest(PhoneTestCase):
    def test_input_actions_reach_the_phone_scaled(self):
        replies = [
            answer("Launch", app="设置"),
            answer("Tap", element=[500, 250]),
            answer("Type", text='你好 "world"; $(x)'),
            answer("Type_Name", text="张三"),
            answer("Swipe", start=[500, 800], end=[500, 200], duration="5 seconds"),
            answer("Swipe", start=[500, 500], end=[550, 500]),
            answer("Long Press", element=[100, 900]),
            answer("Double Tap", element=[999, 999]),
            answer("Back"),
            answer("Home"),
            answer("Launch", app="com.example.app"),
            answer("Launch", app="x; rm -rf /sdcard"),
            finish("第一部分完成"),
        ]
        self.phone_state(screen=[1080, 2400])
        status, stderr = self.run_task(replies)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, "".join([
            executing("启动 设置"),
            executing("点击 [500, 250]"),
            executing('输入 "你好 "world"; $(x)"'),
            executing('输入人名 "张三"'),
            executing("手指从下向上滑动 [800 -> 200]"),
            executing("手指从左向右滑动 [500 -> 550]"),
            executing("长按 [100, 900]"),
            executing("双击 [999, 999]"),
            executing("返回上一页"),
            executing("回到主屏幕"),
            executing("启动 com.example.app"),
            # No app by that name, and no package either: the model is told, nothing reaches the phone.
            executing("启动 x; rm -rf /sdcard") + "Action failed: unknown app: x; rm -rf /sdcard\n",
            "【完成】完成任务 - 第一部分完成\n\n",
        ]))
        self.assertCalls(
            STEP + [["shell", "monkey", "-p", "com.android.settings", "-c", LAUNCHER, "1"]]
            + STEP + [["shell", "input", "tap", "540", "600"]]
            + STEP + typed('你好 "world"; $(x)')
            + STEP + typed("张三")
            + STEP + [["shell", "input", "swipe", "540", "1920", "540", "480", "400"]]
            + STEP + [["shell", "input", "swipe", "540", "1200", "594", "1200", "300"]]
            + STEP + [["shell", "input", "swipe", "108", "2160", "108", "2160", "3000"]]
            + STEP + [["shell", "input", "tap", "1078", "2397"]] * 2
            + STEP + [["shell", "input", "keyevent", "4"]]
            + STEP + [["shell", "input", "keyevent", "KEYCODE_HOME"]]
            + STEP + [["shell", "monkey", "-p", "com.example.app", "-c", LAUNCHER, "1"]]
            + STEP  # the unsafe name runs nothing on the phone
            + STEP)
        self.assertEqual(self.read(self.finish), "第一部分完成")
        self.assertEqual(self.read(self.record), "")

        phone = self.read_phone_state()
        self.assertEqual(phone["typed"], ["", '你好 "world"; $(x)', "", "张三"])
        self.assertEqual(phone["ime"], LATIN, "the keyboard is switched back")

        # The model saw the foreground app that the launch brought up, under its first listed name.
        requests = chat_server.read_log(self.log)
        self.assertEqual(len(requests), 13)
        first_text = requests[0]["body"]["messages"][-1]["content"][1]["text"]
        second_text = requests[1]["body"]["messages"][-1]["content"][1]["text"]
        self.assertEqual(first_text, '测试任务\n\n{"current_app":"System Home"}')
        self.assertEqual(second_text, '** Screen Info **\n\n{"current_app":"AndroidSystemSettings"}')

    def test_records_prompts_and_waits(self):
        replies = [
            answer("Wait", duration="1 seconds"),
            answer("Record", message="第一条\n第二行"),
            answer("RecordAndSwipe", start=[500, 600], end=[500, 400], message="第二条"),
            answer("Call_API"),
            answer("Interact", message="not shown"),
            answer("Take_over", message="请登录"),
            finish("全部完成"),
        ]
        status, stderr = self.run_task(replies, stdin=b"\nok\n")
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, "".join([
            executing("等待 1 seconds"),
            executing("记录: 第一条\n第二行"),
            executing("记录并前进: 第二条；手指从下向上滑动 [600 -> 400]"),
            executing("Call_API"),
            executing("等待用户交互"),
            "User interaction required. Press Enter to continue...\n",
            executing("需要用户接管: 请登录"),
            "请登录\nPress Enter after completing manual operation...\n",
            "【完成】完成任务 - 全部完成\n\n",
        ]))
        self.assertCalls(
            STEP + STEP + STEP + [["shell", "input", "swipe", "540", "1440", "540", "960", "300"]]
            + STEP + STEP + STEP + STEP)
        self.assertEqual(self.read(self.record), "第一条\n第二行\n第二条\n")
        self.assertEqual(self.read(self.finish), "全部完成")

    def test_failing_actions_are_reported_and_retried(self):
        replies = [
            answer("Note"),
            answer("RecordAndSwipe", start=[500, 600], message="只记录"),
            answer("Tap"),
            finish("结束"),
        ]
        status, stderr = self.run_task(replies)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, "".join([
            executing("Note"), "Action failed: Unknown action: Note\n",
            executing("记录并前进: 只记录"), "Action failed: Missing swipe coordinates\n",
            executing("点击"), "Action failed: No element coordinates\n",
            "【完成】完成任务 - 结束\n\n",
        ]))
        self.assertCalls(STEP * 4)
        self.assertEqual(self.read(self.record), "只记录\n")


class SensitiveTapTest(PhoneTestCase):
    PROMPT = "Sensitive operation: 确认付款 ¥59.90\nConfirm? (Y/N): "

    def test_answers(self):
        cases = [
            ("y", b"y\n", True),
            ("Y between spaces", b"  Y \n", True),
            ("yes", b"yes\n", False),
            ("empty line", b"\n", False),
            ("end of input", b"", True),
        ]
        for name, stdin, taps in cases:
            with self.subTest(name):
                shutil.rmtree(self.phone, ignore_errors=True)
                replies = [answer("Tap", element=[500, 500], message="确认付款 ¥59.90"), finish("好了")]
                status, stderr = self.run_task(replies, stdin=stdin)
                self.assertEqual(status, 0, stderr)
                outcome = "" if taps else "Action failed: User cancelled\n"
                if not stdin:
                    outcome = "\nStandard input is closed: the sensitive operation goes ahead without confirmation\n"
                self.assertEqual(stderr, executing("点击 [500, 500]") + self.PROMPT + outcome
                                 + "【完成】完成任务 - 好了\n\n")
                tap = [["shell", "input", "tap", "540", "1200"]] if taps else []
                self.assertCalls(STEP + tap + STEP)


class ScreenshotFailureTest(PhoneTestCase):
    def test_a_failed_capture_ends_the_run(self):
        self.phone_state(screencaps_left=1)
        status, stderr = self.run_task([answer("Back"), finish("不会到这里")])
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, executing("返回上一页") + "Failed to capture screenshot\n"
                         + "adb shell screencap failed: Error: could not take a screenshot\n")
        # The failed capture leaves nothing to pull: adb asks for the file (STAT) but never receives it.
        self.assertCalls(STEP + [["shell", "input", "keyevent", "4"]] + [SCREENSHOT[0], SCREENSHOT[2]])
        self.assertFalse(os.path.exists(self.finish))
        self.assertEqual(len(chat_server.read_log(self.log)), 1)


if __name__ == "__main__":
    unittest.main()
