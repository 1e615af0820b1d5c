"""Black-box tests of tapwright's command line: start-up errors, the record file, and runs that
reach a stand-in chat-completions server with a stand-in adb first on PATH."""

import json
import os
import subprocess
import unittest

from e2e_support import SUPPORT_DIR, TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402

USAGE = "内部工具\n"
KEY_ERROR = "Error: Please configure PHONE_AGENT_API_KEY in config.ini file\n"


def named(path):
    """The line after the key error when -c named a file that could not be read."""
    return "Looked only at %s, the file named with -c\n" % path
BANNER = "\n=== MAX STEPS REACHED ===\n"
SECRET = "sk-e2e-secret-0123456789"


class TapwrightTestCase(SandboxTestCase):
    prefix = "tapwright_e2e_"

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def config(self, name="config.ini", **values):
        lines = ["[vision]", "# written by the test"] + [f"{k}={v}" for k, v in values.items()]
        return self.write(name, "\n".join(lines) + "\n")

    def run_tapwright(self, *args, timeout=60):
        result = subprocess.run([TAPWRIGHT, *args], cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stderr)
        self.assertNotIn(SECRET, result.stdout.decode("utf-8", errors="replace"))
        return result.returncode, stderr


class StartupErrorTest(TapwrightTestCase):
    def test_argument_errors_in_order(self):
        missing = os.path.join(self.dir, "missing.ini")
        build = os.path.dirname(os.path.realpath(TAPWRIGHT))
        searched = ("No usable config.ini; looked at ./config.ini (%s/config.ini), %s/config.ini, %s/config.ini, "
                    "%s/config.ini. Copy config.ini.example to one of them and fill in the keys\n"
                    % (self.cwd, build, os.path.dirname(build), self.home))
        cases = [
            ("no arguments", [], USAGE),
            ("-c last", ["-c"], "Error: -c requires a config file path\n"),
            ("--config last", ["--config"], "Error: -c requires a config file path\n"),
            ("-r last", ["-r"], "Error: -r requires a record file path\n"),
            ("--recordFile last", ["--recordFile"], "Error: -r requires a record file path\n"),
            ("-f last", ["-f"], "Error: -f requires a file path\n"),
            ("--finishMessage last", ["--finishMessage"], "Error: -f requires a file path\n"),
            ("missing value reported before the missing task", ["-r", "x", "-c"],
             "Error: -c requires a config file path\n"),
            ("unknown option", ["-x", "task"], USAGE),
            ("abbreviated long option", ["--record", "r.txt", "task"], USAGE),
            ("joined name and value", ["-cfoo.ini", "task"], USAGE),
            ("options are case-sensitive", ["-C", "x", "task"], USAGE),
            ("options without a task", ["-c", missing, "-f", "f.txt"], USAGE),
            ("missing config file: warning, then the key error", ["-c", missing, "task"],
             f"Warning: Config file not found at {missing}\n" + KEY_ERROR + named(missing)),
            ("no config anywhere", ["task"], KEY_ERROR + searched),
            ("a device as config file is not read, for one reason", ["-c", "/dev/zero", "task"],
             "Warning: /dev/zero exists but cannot be read: not a regular file\n" + KEY_ERROR + named("/dev/zero")),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                status, stderr = self.run_tapwright(*args)
                self.assertEqual((status, stderr), (1, expected))

    def test_key_checks(self):
        for name, values in [("placeholder key", {"PHONE_AGENT_API_KEY": "your-api-key-here"}),
                             ("empty key", {"PHONE_AGENT_API_KEY": ""}),
                             ("no key", {"PHONE_AGENT_MODEL": "m"})]:
            with self.subTest(name):
                path = self.config("bad.ini", PHONE_AGENT_MAX_STEPS=0, **values)
                self.assertEqual(self.run_tapwright("-c", path, "task"),
                                 (1, KEY_ERROR + "Settings were read from %s; set PHONE_AGENT_API_KEY there\n" % path))

    def test_missing_explicit_file_ignores_default_places(self):
        self.config("cwd/config.ini", PHONE_AGENT_API_KEY=SECRET, PHONE_AGENT_MAX_STEPS=0)
        missing = os.path.join(self.dir, "nope.ini")
        self.assertEqual(self.run_tapwright("-c", missing, "task"),
                         (1, f"Warning: Config file not found at {missing}\n" + KEY_ERROR + named(missing)))


class StartupRunTest(TapwrightTestCase):
    """Runs with a step limit of 0: no step, no adb, no model; exit 0 with the banner."""

    def test_default_search_and_arguments_after_the_task(self):
        self.config("cwd/config.ini", PHONE_AGENT_API_KEY=SECRET, PHONE_AGENT_MAX_STEPS=0)
        self.assertEqual(self.run_tapwright("task", "-c"), (0, BANNER))
        self.assertEqual(self.run_tapwright("task", "--bogus", "x"), (0, BANNER))

    def test_home_config_used_when_nothing_nearer(self):
        self.config("home/config.ini", PHONE_AGENT_API_KEY=SECRET, PHONE_AGENT_MAX_STEPS=-5)
        self.assertEqual(self.run_tapwright("task"), (0, BANNER))

    def test_explicit_config_and_empty_task(self):
        path = self.config("other.ini", PHONE_AGENT_API_KEY=SECRET, PHONE_AGENT_MAX_STEPS=0)
        self.assertEqual(self.run_tapwright("--config", path, ""), (0, BANNER))

    def test_record_file_is_emptied_and_directories_created(self):
        path = self.config("c.ini", PHONE_AGENT_API_KEY=SECRET, PHONE_AGENT_MAX_STEPS=0)
        existing = self.write("rec/old.txt", "earlier content\n")
        self.assertEqual(self.run_tapwright("-c", path, "-r", existing, "task"), (0, BANNER))
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"")

        nested = os.path.join(self.dir, "a", "b", "c", "record.txt")
        self.assertEqual(self.run_tapwright("-c", path, "--recordFile", nested, "task"), (0, BANNER))
        with open(nested, "rb") as f:
            self.assertEqual(f.read(), b"")

    def test_finish_path_may_begin_with_a_dash(self):
        path = self.config("c.ini", PHONE_AGENT_API_KEY=SECRET, PHONE_AGENT_MAX_STEPS=0)
        self.assertEqual(self.run_tapwright("-c", path, "-f", "-finish.txt", "task"), (0, BANNER))
        self.assertFalse(os.path.exists(os.path.join(self.cwd, "-finish.txt")), "written only at a finish")

    def test_unwritable_record_path_does_not_stop_the_run(self):
        path = self.config("c.ini", PHONE_AGENT_API_KEY=SECRET, PHONE_AGENT_MAX_STEPS=0)
        blocker = self.write("file", "x")
        record = os.path.join(blocker, "r.txt")
        self.assertEqual(self.run_tapwright("-c", path, "-r", record, "task"),
                         (0, "Warning: cannot write the record file %s: Not a directory\n" % record + BANNER))


FINISH_REPLY = '<think>已经打开</think><answer>{"name": "finish", "parameters": {"message": "完成了 done"}}</answer>'
TAP_REPLY = '<think>点设置</think><answer>{"name": "Tap", "parameters": {"element": [500, 500]}}</answer>'


class ModelRunTest(TapwrightTestCase):
    """Runs against chat_server.py with fake_adb.py installed as `adb` first on PATH."""

    def setUp(self):
        super().setUp()
        fake_adb = os.path.join(SUPPORT_DIR, "fake_adb.py")
        if not os.path.exists(fake_adb):
            self.skipTest("stand-in adb not available")
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(fake_adb), os.path.join(bin_dir, "adb"))
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        self.env["FAKE_ADB_STATE"] = os.path.join(self.dir, "phone")
        self.log = os.path.join(self.dir, "requests.jsonl")

    def serve(self, replies):
        server = chat_server.start({"queues": {"*": replies}}, self.log)
        self.addCleanup(server.stop)
        return server

    def model_config(self, server, **extra):
        values = {"PHONE_AGENT_BASE_URL": f"http://127.0.0.1:{server.port}/v1", "PHONE_AGENT_API_KEY": SECRET,
                  "PHONE_AGENT_MODEL": "vision-test", "PHONE_AGENT_MAX_STEPS": 4}
        values.update(extra)
        return self.config("model.ini", **values)

    def test_two_steps_then_finish_writes_the_finish_file(self):
        server = self.serve([{"content": TAP_REPLY}, {"content": FINISH_REPLY, "reasoning": "\n想好了\n"}])
        finish = os.path.join(self.dir, "out", "deep", "finish.txt")
        record = self.write("record.txt", "stale")
        status, stderr = self.run_tapwright("-c", self.model_config(server), "-r", record, "-f", finish, "打开设置")
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, "【执行】点击 [500, 500]\n\n【思考】想好了\n【完成】完成任务 - 完成了 done\n\n")
        with open(finish, encoding="utf-8") as f:
            self.assertEqual(f.read(), "完成了 done")
        with open(record, "rb") as f:
            self.assertEqual(f.read(), b"")

        requests = chat_server.read_log(self.log)
        self.assertEqual(len(requests), 2)
        first, second = (r["body"]["messages"] for r in requests)
        self.assertEqual([m["role"] for m in first], ["system", "user"])
        self.assertTrue(first[0]["content"].startswith("今天的日期是: "))
        self.assertEqual(first[1]["content"][0]["type"], "image_url")
        self.assertTrue(first[1]["content"][0]["image_url"]["url"].startswith("data:image/png;base64,iVBORw0KGgo"))
        self.assertTrue(first[1]["content"][1]["text"].startswith("打开设置\n\n{\"current_app\":"))
        self.assertEqual([m["role"] for m in second], ["system", "user", "assistant", "user"])
        self.assertEqual([p["type"] for p in second[1]["content"]], ["text"])
        self.assertEqual(second[2]["content"],
                         '\n点设置\n<lastStepAction>{"name": "Tap", "parameters": {"element": [500, 500]}}'
                         '</lastStepAction>')
        self.assertTrue(second[3]["content"][1]["text"].startswith("** Screen Info **\n\n{\"current_app\":"))

    def test_streamed_reasoning_runs_into_the_action_line(self):
        server = self.serve([{"content": FINISH_REPLY, "reasoning": "先看看屏幕，再结束"}])
        config = self.model_config(server, PHONE_AGENT_ENABLE_STREAMING=1)
        status, stderr = self.run_tapwright("-c", config, "任务")
        self.assertEqual((status, stderr), (0, "【思考】先看看屏幕，再结束【完成】完成任务 - 完成了 done\n\n"))
        self.assertTrue(chat_server.read_log(self.log)[0]["body"]["stream"])

    def test_failed_model_calls_until_the_step_limit(self):
        cases = [
            ("JSON error object: no response", {"raw": '{"error": "overloaded"}', "status": 500,
                                                "content_type": "application/json"}, "No response from model"),
            ("body that is not JSON: the decoding error", {"raw": "<html>busy</html>", "status": 502},
             "API Error: "),
        ]
        for name, reply, line_start in cases:
            with self.subTest(name):
                server = self.serve([reply])
                finish = self.write("finish.txt", "before")
                config = self.model_config(server, PHONE_AGENT_MAX_STEPS=2)
                status, stderr = self.run_tapwright("-c", config, "-f", finish, "任务")
                self.assertEqual(status, 0)
                lines = stderr.split("\n")
                self.assertEqual(len(lines), 7, stderr)
                # Each failed step: its line, then the cause.
                self.assertTrue(lines[0].startswith(line_start) and lines[2].startswith(line_start), stderr)
                self.assertTrue(lines[1].startswith("Model service: HTTP ") and lines[3] == lines[1], stderr)
                self.assertTrue(stderr.endswith(BANNER), stderr)
                with open(finish, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "before")

    def test_screenshot_failure_ends_the_run(self):
        server = self.serve([{"content": FINISH_REPLY}])
        os.makedirs(self.env["FAKE_ADB_STATE"])
        with open(os.path.join(self.env["FAKE_ADB_STATE"], "state.json"), "w") as f:
            json.dump({"fail_screencap": True}, f)
        status, stderr = self.run_tapwright("-c", self.model_config(server), "任务")
        self.assertEqual((status, stderr), (0, "Failed to capture screenshot\n"
                                            "adb shell screencap failed: Error: could not take a screenshot\n"))
        self.assertEqual(chat_server.read_log(self.log), [])


if __name__ == "__main__":
    unittest.main()
