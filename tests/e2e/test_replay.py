"""Black-box tests of replay (PHONE_AGENT_REPLAY_DIR): tapwright on the simulated store, whose screens
are drawn, with the stand-in vision model of the demo. A task run twice is replayed where the screen
is the recorded one; a pop-up, a video player where a picture was and a moved tab bar send the step
to the model, with the same result; what reads, types or asks is never replayed; an unusable replay
folder costs at most one line; Ctrl-C in a replayed step ends the run as in any other."""

import glob
import json
import os
import signal
import subprocess
import sys
import time
import unittest

from e2e_support import SUPPORT_DIR, TAPWRIGHT
from test_tapwright_phone_faults import FaultTestCase

sys.path.insert(0, SUPPORT_DIR)
import demo  # noqa: E402
import screen_drawing  # noqa: E402
import store_app  # noqa: E402

OPEN_VIEWER = "目标：进入图片浏览器，显示第一张图片。"
PRICE_REVIEWS = "记录商品价格，然后点击'评价'并记录商品评价的数量和好评率。"
SEARCH = "在山姆会员商店的首页，输入搜索词：低温酸奶；\n3.点击搜索。"

# Where each task starts: the store in front, on one of its screens.
ON_REVIEWS = {"screen": "product", "query": "低温酸奶", "product": 0, "scrolled": True, "section": "评价"}
ON_PRODUCT = {"screen": "product", "query": "低温酸奶", "product": 0, "scrolled": False, "section": "商品"}
ON_HOME = {"screen": "home"}

REPLAYED = "【重放】"


@unittest.skipUnless(screen_drawing.AVAILABLE, "Pillow is not installed (scripts/setup installs it)")
class ReplayTest(FaultTestCase):
    prefix = "tapwright_replay_"

    def setUp(self):
        super().setUp()
        sim = os.path.join(self.dir, "sim")
        os.makedirs(sim)
        self.models_log = os.path.join(sim, "models.jsonl")
        self.models, port = demo.start_models(sim)
        self.addCleanup(self.stop_models)
        self.assertIsNotNone(port, "the stand-in models started")
        self.url = "http://127.0.0.1:%d/v1" % port
        self.replay = os.path.join(self.dir, "replay")
        self.out = os.path.join(self.dir, "out")

    def stop_models(self):
        self.models.terminate()
        self.models.wait()

    def store(self, app_state, **phone):
        app = dict(app_state)
        self.phone_state(front=store_app.PACKAGE, apps={store_app.PACKAGE: app}, **phone)

    def app_state(self):
        return self.read_phone_state()["apps"][store_app.PACKAGE]

    def replay_files(self):
        files = {}
        for name in os.listdir(self.replay):
            with open(os.path.join(self.replay, name), "rb") as f:
                files[name] = f.read()
        return files

    def model_calls(self):
        try:
            with open(self.models_log, encoding="utf-8") as f:
                return sum(1 for line in f if line.strip())
        except FileNotFoundError:
            return 0

    def command(self, task, replay=True, extra=None):
        config = os.path.join(self.dir, "config.ini")
        lines = {"PHONE_AGENT_BASE_URL": self.url, "PHONE_AGENT_API_KEY": "demo-key",
                 "PHONE_AGENT_MODEL": "demo-vision", "PHONE_AGENT_MAX_STEPS": "12",
                 "PHONE_AGENT_ENABLE_THINKING": "false", "PHONE_AGENT_TRACE_DIR": os.path.join(self.dir, "traces")}
        if replay:
            lines["PHONE_AGENT_REPLAY_DIR"] = replay if isinstance(replay, str) else self.replay
        lines.update(extra or {})
        with open(config, "w", encoding="utf-8") as f:
            f.write("".join("%s=%s\n" % item for item in lines.items()))
        return [TAPWRIGHT, "-c", config, "-r", os.path.join(self.out, "record.txt"), "-f",
                os.path.join(self.out, "finish.txt"), task]

    def run_agent(self, task, replay=True):
        """(status, console, finish message, records, model calls) of one run."""
        for name in ("record.txt", "finish.txt"):
            if os.path.exists(os.path.join(self.out, name)):
                os.remove(os.path.join(self.out, name))
        calls = self.model_calls()
        result = subprocess.run(self.command(task, replay), cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=240)
        self.assertEqual(result.stdout, b"")

        def read(name):
            try:
                with open(os.path.join(self.out, name), encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return None

        return (result.returncode, result.stderr.decode("utf-8"), read("finish.txt"), read("record.txt"),
                self.model_calls() - calls)

    def test_a_task_run_again_is_replayed_and_a_changed_screen_goes_to_the_model(self):
        # (name, what changes on the second run, steps replayed before the change is seen)
        cases = [
            ("unchanged", {}, {}, 3),
            ("a pop-up after the first tap", {"popup_on": "product"}, {}, 1),
            ("a video player where the picture was", {"video": True}, {}, 1),
            ("the tab bar moved by an update", {"tab_bar": "bottom"}, {}, 0),
        ]
        for name, app_change, phone_change, replayed in cases:
            with self.subTest(name):
                if os.path.isdir(self.replay):
                    subprocess.run(["rm", "-rf", self.replay], check=True)
                self.store(ON_REVIEWS)
                first = self.run_agent(OPEN_VIEWER)
                self.assertEqual(first[0], 0, first[1])
                self.assertNotIn(REPLAYED, first[1])
                self.assertEqual(first[4], 3, "tap 详情, tap the picture, finish")

                self.store(dict(ON_REVIEWS, **app_change), **phone_change)
                status, console, message, _, calls = self.run_agent(OPEN_VIEWER)
                self.assertEqual((status, message), (0, first[2]), console)
                self.assertEqual(console.count(REPLAYED), replayed, console)
                self.assertEqual(self.app_state()["screen"], "gallery")
                self.assertEqual(self.app_state()["page"], 0)
                if replayed == 3:
                    self.assertEqual(calls, 0)
                else:
                    self.assertGreater(calls, 0)
                    # The step after the change, and every later one, is the model's.
                    lines = [line for line in console.splitlines() if "【执行】" in line or "【完成】" in line]
                    self.assertTrue(all(REPLAYED not in line for line in lines[replayed:]), console)

    def test_reading_and_typing_are_never_replayed(self):
        for task, start, kept in ((PRICE_REVIEWS, ON_PRODUCT, ("点击 [500, 50]", "完成任务")),
                                  (SEARCH, ON_HOME, ("点击 [500, 70]", "点击 [930, 70]", "完成任务"))):
            with self.subTest(task.splitlines()[0]):
                self.store(start)
                first = self.run_agent(task)
                self.store(start)
                second = self.run_agent(task)
                self.assertEqual((second[0], second[2], second[3]), (first[0], first[2], first[3]), second[1])
                replayed = [line for line in second[1].splitlines() if line.startswith(REPLAYED)]
                self.assertTrue(replayed, second[1])
                for line in replayed:
                    self.assertTrue(any(k in line for k in kept), line)
                    self.assertNotIn("记录", line)
                    self.assertNotIn("输入", line)

    def test_an_unusable_replay_folder_is_passed_over_with_at_most_one_line(self):
        self.store(ON_REVIEWS)
        self.run_agent(OPEN_VIEWER, replay=False)
        self.store(ON_REVIEWS)
        plain = self.run_agent(OPEN_VIEWER, replay=False)[1].splitlines()

        not_a_folder = os.path.join(self.dir, "replay-file")
        with open(not_a_folder, "w") as f:
            f.write("not a folder")
        cases = [
            # (name, replay folder, phone state before the recording, before the run, warning)
            ("missing", os.path.join(self.dir, "no", "such", "folder"), None, {}, None),
            ("not a folder", not_a_folder, None, {}, "Warning: replay ignored, cannot read " + not_a_folder),
            ("another screen size", self.replay, {}, {"screen": [720, 1600]}, None),
            ("another app version", self.replay, {}, {"versions": {store_app.PACKAGE: "5.1.0"}},
             "Warning: replay ignored, recorded with cn.samsclub.app 5.0.1, the phone has 5.1.0"),
        ]
        for name, folder, recorded_on, phone, warning in cases:
            with self.subTest(name):
                if os.path.isdir(self.replay):
                    subprocess.run(["rm", "-rf", self.replay], check=True)
                if recorded_on is not None:
                    self.store(ON_REVIEWS, **recorded_on)
                    self.assertEqual(self.run_agent(OPEN_VIEWER)[0], 0)
                self.store(ON_REVIEWS, **phone)
                status, console, message, _, calls = self.run_agent(OPEN_VIEWER, replay=folder)
                self.assertEqual((status, message), (0, "已打开图片浏览器"), console)
                self.assertNotIn(REPLAYED, console)
                lines = console.splitlines()
                extra = [line for line in lines if line not in plain]
                self.assertEqual(len(extra), 1 if warning else 0, console)
                if warning:
                    self.assertTrue(extra[0].startswith(warning), extra)
                self.assertEqual(len(lines), len(plain) + (1 if warning else 0), console)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "no", "such", "folder")),
                        "a missing folder is made when the first run is recorded")

    def test_ctrl_c_in_a_replayed_step_ends_the_run_as_in_any_step(self):
        self.store(ON_REVIEWS)
        self.assertEqual(self.run_agent(OPEN_VIEWER)[0], 0)
        recorded = self.replay_files()

        self.store(ON_REVIEWS, hang="input")
        os.remove(os.path.join(self.out, "finish.txt"))
        process = subprocess.Popen(self.command(OPEN_VIEWER), cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 60
            while not self.hung_pids() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(self.hung_pids(), "the replayed tap hangs")
            process.send_signal(signal.SIGINT)
            stdout, stderr = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual((process.returncode, stdout), (130, b""))
        self.assertEqual(stderr.decode("utf-8"), REPLAYED + "【执行】点击 [750, 50]\n\n")
        self.assertNothingLeft()
        self.assertFalse(os.path.exists(os.path.join(self.out, "finish.txt")))
        self.assertEqual(self.replay_files(), recorded, "the recording is left as it was")
        outcomes = []
        for run in glob.glob(os.path.join(self.dir, "traces", "*", "run.json")):
            with open(run, encoding="utf-8") as f:
                outcomes.append(json.load(f)["outcome"])
        self.assertEqual(sorted(outcomes), ["finished", "interrupted"])


if __name__ == "__main__":
    unittest.main()
