"""Black-box tests of tapwright's trace (PHONE_AGENT_TRACE_DIR) and its token line: real runs against
the stand-in adb and chat server leave a folder per run with each step's screenshot as sent, its
JSON and the run's outcome and totals; the pages of a real run open in headless Chromium (skipped
when Chromium or ChromeDriver is missing); without the setting nothing is written and the console
is the same."""

import base64
import glob
import json
import os
import signal
import subprocess
import time
import unittest

from e2e_support import TAPWRIGHT, SandboxTestCase, answer as shared_answer  # noqa: E402
from browser_check import Browser, find_browser  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-trace-e2e-0123456789"
TASK = "打开设置 <b>"


def answer(name, usage=None, **parameters):
    return shared_answer(name, usage, reasoning="Looking for " + name, **parameters)


def usage(prompt, completion, cached=None):
    counts = {"prompt_tokens": prompt, "completion_tokens": completion, "total_tokens": prompt + completion}
    if cached is not None:
        counts["prompt_tokens_details"] = {"cached_tokens": cached}
    return counts


# A tap, a reply without any action, then the finish: three steps, two of them with usage.
THREE_STEPS = [
    answer("Tap", usage(1200, 80, cached=1000), element=[500, 320]),
    {"content": "I am not sure what to do.", "usage": usage(900, 15)},
    answer("finish", usage(1500, 60), message="设置已打开"),
]


class TraceTestCase(SandboxTestCase):
    prefix = "tapwright_trace_"

    def setUp(self):
        self.require(TAPWRIGHT)
        super().setUp()
        self.install_fake_adb()
        self.log = os.path.join(self.dir, "requests.jsonl")
        self.traces = os.path.join(self.cwd, "traces")

    def write_config(self, replies, trace_dir=None, max_steps=10, extra=""):
        server = chat_server.start({"queues": {"*": replies}}, self.log)
        self.addCleanup(server.stop)
        config = os.path.join(self.dir, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"PHONE_AGENT_BASE_URL=http://127.0.0.1:{server.port}/v1\n"
                    f"PHONE_AGENT_API_KEY={SECRET}\nPHONE_AGENT_MODEL=vision-trace\n"
                    f"PHONE_AGENT_MAX_STEPS={max_steps}\nPHONE_AGENT_ENABLE_STREAMING=true\n")
            if trace_dir is not None:
                f.write(f"PHONE_AGENT_TRACE_DIR={trace_dir}\n")
            f.write(extra)
        return config

    def command(self, config):
        return [TAPWRIGHT, "-c", config, "-f", os.path.join(self.dir, "finish.txt"), TASK]

    def run_task(self, replies, trace_dir=None, max_steps=10, extra=""):
        config = self.write_config(replies, trace_dir, max_steps, extra)
        result = subprocess.run(self.command(config), cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=240)
        self.assertNotIn(SECRET.encode(), result.stderr)
        return result.returncode, result.stderr.decode("utf-8", errors="replace")

    def run_folder(self):
        folders = [p for p in glob.glob(os.path.join(self.traces, "*")) if os.path.isdir(p)]
        self.assertEqual(len(folders), 1, folders)
        return folders[0]

    def read_json(self, *parts):
        with open(os.path.join(*parts), encoding="utf-8") as f:
            return json.load(f)

    def sent_images(self):
        """The screenshot bytes of every logged request, in order."""
        images = []
        for request in chat_server.read_log(self.log):
            for message in request["body"]["messages"]:
                for part in message["content"] if isinstance(message["content"], list) else []:
                    if part.get("type") == "image_url":
                        url = part["image_url"]["url"]
                        images.append((url.split(";", 1)[0][len("data:"):],
                                       base64.b64decode(url.split(",", 1)[1])))
        return images

    def wait_for_requests(self, count, process):
        deadline = time.monotonic() + 60
        while len(chat_server.read_log(self.log)) < count and time.monotonic() < deadline:
            self.assertIsNone(process.poll(), "tapwright ended early")
            time.sleep(0.05)
        self.assertEqual(len(chat_server.read_log(self.log)), count)

    def assert_no_secret_under(self, folder):
        for root, _, files in os.walk(folder):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(SECRET.encode(), f.read(), name)


class TraceRunTest(TraceTestCase):
    def test_run_with_trace_keeps_each_step_the_outcome_and_totals(self):
        off_status, off_stderr = self.run_task(THREE_STEPS)
        self.assertFalse(os.path.exists(self.traces))
        self.assertEqual(os.listdir(self.cwd), [], "without the setting nothing is written")

        os.remove(self.log)
        status, stderr = self.run_task(THREE_STEPS, trace_dir="traces")
        self.assertEqual((status, stderr), (off_status, off_stderr), "the trace prints nothing")
        self.assertEqual(status, 0)
        self.assertTrue(stderr.endswith("【完成】完成任务 - 设置已打开\n\nTokens: 3600 prompt, 155 completion\n"), stderr)

        folder = self.run_folder()
        self.assertRegex(os.path.basename(folder), r"^\d{8}-\d{6}-\d+$")
        self.assertEqual(sorted(os.listdir(folder)), [
            "index.html", "run.json", "step-001.json", "step-001.png", "step-002.json", "step-002.png",
            "step-003.json", "step-003.png"])
        self.assertEqual(sorted(os.listdir(self.traces)), sorted(["index.html", os.path.basename(folder)]))

        sent = self.sent_images()
        self.assertEqual(len(sent), 3)
        for number, (mime, image) in enumerate(sent, start=1):
            self.assertEqual(mime, "image/png")
            with open(os.path.join(folder, "step-%03d.png" % number), "rb") as f:
                self.assertEqual(f.read(), image, "the screenshot exactly as it was sent")

        steps = [self.read_json(folder, "step-%03d.json" % n) for n in (1, 2, 3)]
        self.assertEqual(steps[0]["action"], {"name": "Tap", "element": [500, 320], "finish": False,
                                              "raw": steps[0]["action"]["raw"], "description": "点击 [500, 320]"})
        self.assertEqual(steps[0]["reasoning"], "Looking for Tap")
        self.assertEqual(steps[0]["usage"], {"prompt_tokens": 1200, "completion_tokens": 80, "cached_tokens": 1000})
        self.assertEqual((steps[0]["succeeded"], steps[0]["screenshot"]["width"]), (True, 1080))
        self.assertEqual(sorted(steps[0]["timings_ms"]), ["action", "model", "screenshot"])
        self.assertEqual((steps[1]["succeeded"], steps[1]["message"]), (False, "No action in the reply"))
        self.assertEqual(steps[1]["reply"], "I am not sure what to do.")
        self.assertNotIn("action", steps[1]["timings_ms"])
        self.assertEqual(steps[2]["action"]["finish"], True)

        run = self.read_json(folder, "run.json")
        self.assertEqual({k: run[k] for k in ("task", "model", "outcome", "message", "steps", "tokens")}, {
            "task": TASK, "model": "vision-trace", "outcome": "finished", "message": "设置已打开", "steps": 3,
            "tokens": {"prompt_tokens": 3600, "completion_tokens": 155, "cached_tokens": 1000}})
        self.assertEqual(run["pid"], int(os.path.basename(folder).rsplit("-", 1)[1]))
        self.assert_no_secret_under(self.traces)

        if not find_browser():
            self.skipTest("Chromium or ChromeDriver is missing (scripts/setup installs them)")
        with Browser() as browser:
            for width, height in ((1280, 900), (390, 844)):
                with self.subTest(window="%dx%d" % (width, height)):
                    figures = browser.check(os.path.join(folder, "index.html"), width, height)
                    self.assertEqual((figures["images"], figures["loaded"], figures["steps"]), (6, 6, 3), figures)
                    self.assertEqual(figures["scripts"], 0)
                    self.assertLessEqual(figures["scrollWidth"], figures["innerWidth"])
                    listing = browser.check(os.path.join(self.traces, "index.html"), width, height)
                    self.assertEqual(listing["runs"], 1, listing)

    def test_a_smaller_jpeg_is_kept_as_it_was_sent(self):
        status, _ = self.run_task(THREE_STEPS, trace_dir="traces",
                                  extra="PHONE_AGENT_SCREENSHOT_FORMAT=jpeg\nPHONE_AGENT_SCREENSHOT_MAX_SIDE=600\n")
        self.assertEqual(status, 0)
        folder = self.run_folder()
        sent = self.sent_images()
        self.assertEqual(len(sent), 3)
        for number, (mime, image) in enumerate(sent, start=1):
            self.assertEqual(mime, "image/jpeg")
            with open(os.path.join(folder, "step-%03d.jpg" % number), "rb") as f:
                self.assertEqual(f.read(), image)
        shot = self.read_json(folder, "step-001.json")["screenshot"]
        self.assertEqual((shot["mime_type"], shot["width"], shot["height"]), ("image/jpeg", 270, 600))
        self.assertFalse(glob.glob(os.path.join(folder, "*.png")))
        if find_browser():
            with Browser() as browser:
                figures = browser.check(os.path.join(folder, "index.html"), 390, 844)
                self.assertEqual((figures["images"], figures["loaded"], figures["steps"]), (6, 6, 3), figures)

    def test_no_usage_no_token_line(self):
        replies = [{k: v for k, v in reply.items() if k != "usage"} for reply in THREE_STEPS]
        status, stderr = self.run_task(replies, trace_dir="traces")
        self.assertEqual(status, 0)
        self.assertTrue(stderr.endswith("【完成】完成任务 - 设置已打开\n\n"), stderr)
        self.assertNotIn("tokens", self.read_json(self.run_folder(), "run.json"))

    def test_outcomes(self):
        cases = [
            ("step limit", [answer("Tap", element=[1, 2])], {}, 2, "step_limit"),
            ("no screenshot", [answer("Tap", element=[1, 2])], {"screencaps_left": 1}, 10, "no_screenshot"),
        ]
        for name, replies, phone, max_steps, outcome in cases:
            with self.subTest(name):
                os.makedirs(self.phone, exist_ok=True)
                with open(os.path.join(self.phone, "state.json"), "w", encoding="utf-8") as f:
                    json.dump(phone, f)
                trace_dir = os.path.join(self.dir, "traces-" + outcome)
                status, _ = self.run_task(replies, trace_dir=trace_dir, max_steps=max_steps)
                self.assertEqual(status, 0)
                folders = [p for p in glob.glob(os.path.join(trace_dir, "*")) if os.path.isdir(p)]
                self.assertEqual(len(folders), 1)
                run = self.read_json(folders[0], "run.json")
                self.assertEqual((run["outcome"], run["steps"]), (outcome, 2))
                self.assertNotIn("message", run)

    def test_a_refused_key_makes_a_failed_run_with_the_status_and_never_keeps_the_key(self):
        # The service refuses every request and quotes the key back, as some do.
        refused = {"status": 401, "raw": json.dumps({"error": {"message": "Incorrect API key provided: " + SECRET}})}
        result_file = os.path.join(self.dir, "result.json")
        self.env["PHONE_AGENT_RESULT_FILE"] = result_file
        status, stderr = self.run_task([refused], trace_dir="traces", max_steps=3)
        self.assertEqual(status, 0)
        self.assertEqual(stderr.count("Model service: HTTP 401 from "), 3, stderr)
        self.assertTrue(stderr.endswith("Run stopped: the model service gave the same refusal 3 steps in a row, and "
                                        "more steps would meet it too\n"), stderr)
        folder = self.run_folder()
        cause = "No response from model\nModel service: HTTP 401 from http://127.0.0.1:"
        run = self.read_json(folder, "run.json")
        self.assertEqual((run["outcome"], run["steps"], run["failed_steps"]), ("failed", 3, 3))
        self.assertTrue(run["message"].startswith(cause), run["message"])
        self.assertIn("/v1/chat/completions: Incorrect API key provided: ***", run["message"])
        self.assertEqual(self.read_json(folder, "step-002.json")["message"], run["message"])
        self.assert_no_secret_under(self.traces)
        # The caller's record says the same, with the service's line as the cause and the folder whole;
        # the same refusal three steps running is one that no further step would get past.
        record = self.read_json(result_file)
        self.assertEqual((record["outcome"], record["steps"], record["failed_steps"], record["run_folder"]),
                         ("failed", 3, 3, folder))
        self.assertEqual(record["cause"]["kind"], "service_refused")
        self.assertTrue(record["cause"]["text"].startswith("Model service: HTTP 401 from http://127.0.0.1:"), record)
        self.assertNotIn(SECRET, json.dumps(record))
        for page in (os.path.join(folder, "index.html"), os.path.join(self.traces, "index.html")):
            with open(page, encoding="utf-8") as f:
                html = f.read()
            self.assertIn('<span class="outcome other">失败</span>', html)
            self.assertIn("Model service: HTTP 401 from", html)
        if find_browser():
            with Browser() as browser:
                figures = browser.check(os.path.join(folder, "index.html"), 390, 844)
                # Three steps that failed alike share one thumbnail; each keeps its row.
                self.assertEqual((figures["images"], figures["loaded"], figures["steps"]), (4, 4, 3), figures)
                self.assertLessEqual(figures["scrollWidth"], figures["innerWidth"])

    def test_a_trace_that_cannot_be_written_is_one_line_before_the_tokens(self):
        blocked = os.path.join(self.dir, "blocked")
        with open(blocked, "w") as f:
            f.write("a file where the trace folder should be")
        status, stderr = self.run_task(THREE_STEPS, trace_dir=os.path.join(blocked, "traces"))
        self.assertEqual(status, 0)
        self.assertTrue(stderr.endswith(
            "【完成】完成任务 - 设置已打开\n\nTrace error: could not create the trace folder %s: Not a directory\n"
            "Tokens: 3600 prompt, 155 completion\n" % os.path.join(blocked, "traces")), stderr)


class InterruptedRunTest(TraceTestCase):
    def start(self, replies):
        config = self.write_config(replies, trace_dir="traces")
        process = subprocess.Popen(self.command(config), cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        return process

    def test_killed_after_the_second_step_keeps_two_complete_steps(self):
        tap = answer("Tap", usage(1000, 50), element=[500, 500])
        process = self.start([tap, tap, {"hang_after": "", "send_headers": False}])
        # The third request means the second step has been written whole.
        self.wait_for_requests(3, process)
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate(timeout=60)

        folder = self.run_folder()
        self.assertEqual(sorted(os.listdir(folder)), [
            "index.html", "run.json", "step-001.json", "step-001.png", "step-002.json", "step-002.png"])
        sent = self.sent_images()
        for number in (1, 2):
            with open(os.path.join(folder, "step-%03d.png" % number), "rb") as f:
                self.assertEqual(f.read(), sent[number - 1][1])
            self.assertEqual(self.read_json(folder, "step-%03d.json" % number)["succeeded"], True)
        run = self.read_json(folder, "run.json")
        self.assertEqual((run["outcome"], run["steps"], run["tokens"]),
                         ("unfinished", 2, {"prompt_tokens": 2000, "completion_tokens": 100}))
        with open(os.path.join(folder, "index.html"), encoding="utf-8") as f:
            self.assertEqual(f.read().count('<section class="step"'), 2)

    def test_ctrl_c_ends_the_run_as_interrupted(self):
        result_file = os.path.join(self.dir, "result.json")
        self.env["PHONE_AGENT_RESULT_FILE"] = result_file
        process = self.start([answer("Tap", usage(1000, 50), element=[500, 500]),
                              {"hang_after": "", "send_headers": False}])
        self.wait_for_requests(2, process)
        os.killpg(process.pid, signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        stderr = stderr.decode("utf-8", errors="replace")

        self.assertEqual(process.returncode, 130, stderr)
        self.assertTrue(stderr.endswith("【执行】点击 [500, 500]\n\n"), "nothing more is said: " + stderr)
        run = self.read_json(self.run_folder(), "run.json")
        self.assertEqual((run["outcome"], run["steps"]), ("interrupted", 2))
        self.assertEqual(self.read_json(self.run_folder(), "step-002.json")["message"], "Interrupted")
        # Written on the way out, before the exit status, with what the run spent.
        self.assertEqual(self.read_json(result_file),
                         {"outcome": "interrupted", "steps": 2, "failed_steps": 1, "run_folder": self.run_folder(),
                          "tokens": {"prompt_tokens": 1000, "completion_tokens": 50}})


if __name__ == "__main__":
    unittest.main()
