"""Black-box tests of what the programs say when a model service, a file or the settings are not as
they should be, and of how basketeer ends on a signal while an agent task hangs. Every situation
keeps the lines printed before; the cause comes on a line of its own after them, and the run ends
as it did."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

from e2e_support import BASKETEER, SUPPORT_DIR, TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-service-faults-0123456789"
BANNER = "\n=== MAX STEPS REACHED ===\n"
KEY_ERROR = "Error: Please configure PHONE_AGENT_API_KEY in config.ini file\n"
NOT_JSON = "API Error: the reply is not JSON (HTTP 404)"
NOT_FOUND_PAGE = "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>nginx</body>\r\n</html>\r\n"
FINISH_REPLY = '<think>好了</think><answer>{"name": "finish", "parameters": {"message": "完成"}}</answer>'
BOM = "\ufeff"


def json_error(status, message):
    return {"raw": json.dumps({"error": {"message": message, "type": "invalid_request_error"}}),
            "status": status, "content_type": "application/json"}


class FaultTestCase(SandboxTestCase):
    prefix = "service_faults_"

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.dir, "requests.jsonl")

    def serve(self, script):
        server = chat_server.start(script, self.log)
        self.addCleanup(server.stop)
        return server

    def write(self, relative, text, encoding="utf-8"):
        path = os.path.join(self.dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding=encoding) as f:
            f.write(text)
        return path

    def run_program(self, argv, timeout=120):
        result = subprocess.run(argv, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
        stdout = result.stdout.decode("utf-8", errors="replace")
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stdout + stderr)
        return result.returncode, stdout, stderr


KEY_HINT = " (check PHONE_AGENT_API_KEY)"
URL_HINT = (" (check that PHONE_AGENT_BASE_URL is the service's OpenAI-compatible address, usually ending in /v1, "
            "and that PHONE_AGENT_MODEL is one of its models)")


class TapwrightModelServiceTest(FaultTestCase):
    """tapwright against the stand-in adb and a chat server that refuses in the ways real ones do."""

    def setUp(self):
        super().setUp()
        self.install_fake_adb()

    def run_tapwright(self, *args):
        status, stdout, stderr = self.run_program([TAPWRIGHT, *args])
        self.assertEqual(stdout, "")
        return status, stderr

    def config(self, base_url, **extra):
        values = {"PHONE_AGENT_BASE_URL": base_url, "PHONE_AGENT_API_KEY": SECRET, "PHONE_AGENT_MODEL": "vision-x",
                  "PHONE_AGENT_MAX_STEPS": 2}
        values.update(extra)
        return self.write("config.ini", "".join("%s=%s\n" % item for item in values.items()))

    def test_each_refusal_gives_the_existing_line_then_its_cause(self):
        no_response = "No response from model"
        cases = [
            ("wrong key", json_error(401, "Incorrect API key provided: " + SECRET), "/v1", {}, None,
             no_response, "HTTP 401 from {url}: Incorrect API key provided: ***" + KEY_HINT),
            ("unknown model", json_error(404, "The model `vision-x` does not exist"), "/v1", {}, None,
             no_response, "HTTP 404 from {url}: The model `vision-x` does not exist" + URL_HINT),
            ("rate limit", json_error(429, "Rate limit reached for requests"), "/v1", {}, None,
             no_response, "HTTP 429 from {url}: Rate limit reached for requests"),
            ("base URL without /v1: the web server's page", {"raw": NOT_FOUND_PAGE, "status": 404,
                                                             "content_type": "text/html"}, "", {}, None,
             NOT_JSON, "HTTP 404 Not Found from {url}" + URL_HINT),
            ("base URL with a trailing slash", {"raw": NOT_FOUND_PAGE, "status": 404, "content_type": "text/html"},
             "/v1/", {}, 'Warning: PHONE_AGENT_BASE_URL ends with "/": requests go to {url}\n',
             NOT_JSON, "HTTP 404 Not Found from {url}" + URL_HINT),
            ("streamed: wrong key", json_error(401, "Incorrect API key provided"), "/v1",
             {"PHONE_AGENT_ENABLE_STREAMING": "true"}, None, no_response,
             "HTTP 401 from {url}: Incorrect API key provided" + KEY_HINT),
            ("streamed: a web server's page", {"raw": NOT_FOUND_PAGE, "status": 404, "content_type": "text/html"},
             "/v1", {"PHONE_AGENT_ENABLE_STREAMING": "true"}, None, no_response,
             "HTTP 404 Not Found from {url}" + URL_HINT),
        ]
        for name, reply, path, extra, warning, line, cause in cases:
            with self.subTest(name):
                server = self.serve({"queues": {"*": [reply]}})
                base = "http://127.0.0.1:%d%s" % (server.port, path)
                url = base + "/chat/completions"
                finish = self.write("finish.txt", "before")
                status, stderr = self.run_tapwright("-c", self.config(base, **extra), "-f", finish, "打开设置")
                step = line + "\nModel service: " + cause.format(url=url) + "\n"
                self.assertEqual((status, stderr), (0, (warning or "").format(url=url) + step * 2 + BANNER))
                with open(finish, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "before", "the run ends as it did: no finish")

    def test_a_kept_alive_connection_that_dies_after_the_request_is_one_failed_step(self):
        # The second request goes over the first one's connection, which the service then closes
        # without a reply: it may have been billed, so it is not sent again unseen; the next step
        # is the next request, and the console shows each.
        tap = {"content": '<answer>{"name": "Back"}</answer>'}
        finish = {"content": '<answer>{"name": "finish", "parameters": {"message": "好了"}}</answer>'}
        server = self.serve({"queues": {"*": [tap, {"close": True}, finish]}})
        status, stderr = self.run_tapwright("-c", self.config("http://127.0.0.1:%d/v1" % server.port,
                                                              PHONE_AGENT_MAX_STEPS=3), "打开设置")
        requests = chat_server.read_log(self.log)
        self.assertEqual((status, len(requests)), (0, 3), stderr)
        self.assertEqual(stderr, "【执行】返回上一页\n\nAPI Error: the connection closed before any reply; the request "
                                 "was not sent again\nModel service: no HTTP reply from "
                                 "http://127.0.0.1:%d/v1/chat/completions\n【完成】完成任务 - 好了\n\n" % server.port,
                         "a finish on the last allowed step has no step-limit line")

    def test_base_url_without_a_scheme_is_said_at_start(self):
        status, stderr = self.run_tapwright("-c", self.config("127.0.0.1:9/v1", PHONE_AGENT_MAX_STEPS=1), "任务")
        self.assertEqual((status, stderr), (0, "Warning: PHONE_AGENT_BASE_URL has no scheme (http:// or https://): "
                                               "127.0.0.1:9/v1\nAPI Error: Invalid URL\n" + BANNER))

    def test_config_with_a_byte_order_mark_works(self):
        server = self.serve({"queues": {"*": [{"content": FINISH_REPLY}]}})
        path = self.write("bom.ini", BOM + "PHONE_AGENT_BASE_URL=http://127.0.0.1:%d/v1\nPHONE_AGENT_API_KEY=%s\n"
                          % (server.port, SECRET))
        self.assertEqual(self.run_tapwright("-c", path, "任务"), (0, "【完成】完成任务 - 完成\n\n"))

    def test_unwritable_record_and_finish_files_are_named_and_the_run_goes_on(self):
        server = self.serve({"queues": {"*": [
            {"content": '<answer>{"name": "Record", "parameters": {"message": "第一条"}}</answer>'},
            {"content": FINISH_REPLY}]}})
        config = self.config("http://127.0.0.1:%d/v1" % server.port, PHONE_AGENT_MAX_STEPS=5)
        blocker = self.write("blocker", "a file, not a folder")
        record, finish = os.path.join(blocker, "record.txt"), os.path.join(blocker, "finish.txt")
        status, stderr = self.run_tapwright("-c", config, "-r", record, "-f", finish, "任务")
        self.assertEqual((status, stderr), (0, (
            "Warning: cannot write the record file %s: Not a directory\n"
            "【执行】记录: 第一条\n\n"
            "Warning: cannot write the record file %s: Not a directory\n"
            "【完成】完成任务 - 完成\n\n"
            "Warning: cannot write the finish message file %s: Not a directory\n") % (record, record, finish)))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full, a device that is always full")
    def test_a_full_disk_is_named(self):
        server = self.serve({"queues": {"*": [
            {"content": '<answer>{"name": "Record", "parameters": {"message": "第一条"}}</answer>'},
            {"content": FINISH_REPLY}]}})
        config = self.config("http://127.0.0.1:%d/v1" % server.port, PHONE_AGENT_MAX_STEPS=5)
        status, stderr = self.run_tapwright("-c", config, "-r", "/dev/full", "-f", "/dev/full", "任务")
        self.assertEqual((status, stderr), (0, (
            "【执行】记录: 第一条\n\n"
            "Warning: cannot write the record file /dev/full: No space left on device\n"
            "【完成】完成任务 - 完成\n\n"
            "Warning: cannot write the finish message file /dev/full: No space left on device\n")))
        self.assertTrue(os.path.exists("/dev/full") and not os.path.isfile("/dev/full"), "the device is still there")

    def test_config_that_exists_but_cannot_be_read(self):
        folder = os.path.join(self.dir, "folder.ini")
        os.makedirs(folder)
        sparse = os.path.join(self.dir, "sparse.ini")
        with open(sparse, "wb") as f:
            f.truncate(100 << 30)  # claims 100 GiB and holds nothing: never to be allocated
        for path, reason in [(folder, "Is a directory"), ("/dev/zero", "not a regular file"),
                             (sparse, "too large (more than 1048576 bytes)")]:
            with self.subTest(path):
                self.assertEqual(self.run_tapwright("-c", path, "任务"), (1, (
                    "Warning: %s exists but cannot be read: %s\n" % (path, reason)) + KEY_ERROR + "Looked only at %s, the file named with -c\n" % path))


# A stand-in for tapwright: it does what basketeer's tasks ask as the real agent would (writes the
# record and finish files it was given), or hangs with a child of its own, as an agent whose adb
# call never returns does.
STAND_IN = textwrap.dedent('''\
    import json, os, signal, subprocess, sys, time
    args = sys.argv[1:]
    files = {args[i]: args[i + 1] for i in range(0, len(args) - 1, 2) if args[i] in ("-c", "-r", "-f")}
    task = args[-1]
    os.makedirs(os.path.dirname(files["-r"]), exist_ok=True)
    open(files["-r"], "w").close()
    if os.environ.get("STAND_IN_MODE") == "hang":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # as a wedged agent would: only SIGKILL ends it
        child = subprocess.Popen(["sleep", "300"])
        with open(os.environ["STAND_IN_PIDS"], "w") as f:
            f.write("%d %d\\n" % (os.getpid(), child.pid))
        while True:
            time.sleep(1)
    if "记录所看到的" in task or "Record所看到的" in task:
        with open(files["-r"], "w") as f:
            f.write("MM 原味希腊式酸奶 1.5kg\\n¥59.90\\n")
        message = json.dumps({"result_count": 1})
    else:
        message = "完成"
    with open(files["-f"], "w") as f:
        f.write(message)
''')


class BasketeerFaultTest(FaultTestCase):
    """basketeer with a stand-in agent, so that each run reaches the point under test at once."""

    def setUp(self):
        super().setUp()
        self.stand_in = self.write("bin/tapwright", "#!%s\n%s" % (sys.executable, STAND_IN))
        os.chmod(self.stand_in, 0o755)
        self.pids_file = os.path.join(self.dir, "stand_in.pids")
        self.env["STAND_IN_PIDS"] = self.pids_file

    def config(self, analyzer_url, api_key=SECRET, streaming="false", prefix=""):
        text = prefix + "\n".join([
            "[analyzer]", "model=analyzer-x", "base_url=" + analyzer_url, "api_key=" + api_key,
            "enable_thinking=false", "enable_streaming=" + streaming,
            "[vision]", "tapwright_path=" + self.stand_in, "phone_agent_model=vision-x",
        ]) + "\n"
        self.write("cwd/config.ini", text)

    def run_basketeer(self):
        return self.run_program([BASKETEER, "-s", "酸奶", "-p", "无糖"], timeout=120)

    def test_analysis_refusal_is_named_before_the_stage_fails(self):
        refusal = json_error(401, "Incorrect API key provided: " + SECRET)
        cause = ("⚠️ 分析模型请求失败: HTTP 401 认证失败（请检查 config.ini [analyzer] 的 api_key）: Incorrect API key "
                 "provided: ***（URL: {url}）\n")
        for streaming, before in [("false", "API error: Response structure mismatch\n"), ("true", "")]:
            with self.subTest(streaming=streaming):
                server = self.serve({"queues": {"*": [refusal]}})
                base = "http://127.0.0.1:%d/v1" % server.port
                self.config(base, streaming=streaming)
                status, stdout, stderr = self.run_basketeer()
                self.assertEqual((status, stdout), (1, ""), stderr)
                # In streaming mode the stage ends the (empty) echoed answer with a newline first.
                tail = (before + cause.format(url=base + "/chat/completions") + ("\n" if streaming == "true" else "")
                        + "❌ 未能解析商品列表或没有符合偏好的商品\n")
                self.assertTrue(stderr.endswith(tail), stderr)

    def test_a_refusal_inside_a_200_stream_is_named(self):
        # OpenAI's form: status 200 and one error event. The service's words reach the user.
        server = self.serve({"queues": {"*": [chat_server.PROVIDER_REPLIES["openai_stream_error"](
            "The model `analyzer-x` does not exist")]}})
        base = "http://127.0.0.1:%d/v1" % server.port
        self.config(base, streaming="true")
        status, stdout, stderr = self.run_basketeer()
        self.assertEqual((status, stdout), (1, ""), stderr)
        self.assertIn("⚠️ 分析模型请求失败: HTTP 200: The model `analyzer-x` does not exist（URL: %s/chat/completions）\n"
                      % base, stderr)
        self.assertIn('"stream_options": {\n    "include_usage": true\n  }', stderr, "usage is asked for")

    def test_analysis_model_not_set_up_is_said_before_any_phone_work(self):
        cases = [
            ("no key", "", "http://127.0.0.1:9/v1", "api_key 为空"),
            ("the example's key and no address", "your-api-key-here", "", "api_key 仍是示例值，base_url 为空"),
        ]
        for name, key, url, problems in cases:
            with self.subTest(name):
                self.write("cwd/config.ini", "[analyzer]\nmodel=a\nbase_url=%s\napi_key=%s\n[vision]\n"
                                             "tapwright_path=/nonexistent/tapwright\n" % (url, key))
                status, _, stderr = self.run_basketeer()
                self.assertEqual(status, 1)
                after_banner = stderr.split("[分析决策模型] ", 1)[1].split("\n", 1)[1]
                self.assertTrue(after_banner.startswith(
                    "⚠️ 分析模型配置不完整（config.ini 的 [analyzer]）: %s；筛选和评价商品时将会失败\n\n视觉模型【进入搜索页】\n"
                    % problems), stderr)

    def test_config_with_a_byte_order_mark_keeps_its_first_section(self):
        self.config("http://127.0.0.1:9/v1", prefix=BOM)
        _, _, stderr = self.run_basketeer()
        self.assertIn("[分析决策模型] 127.0.0.1 | analyzer-x | 思考模式：关闭\n\n视觉模型【进入搜索页】\n", stderr)
        self.assertIn("✓ 找到 1 个商品\n", stderr, "the stand-in agent was run: [vision] was read too")

    def test_config_that_exists_but_cannot_be_read_gives_the_reason(self):
        os.makedirs(os.path.join(self.cwd, "config.ini"))
        status, _, stderr = self.run_basketeer()
        self.assertTrue(stderr.startswith(
            "Warning: config.ini not found in search paths:\n  - ./config.ini\n"
            "    exists but cannot be read: Is a directory\n"), stderr)
        self.assertEqual(status, 1)

    def test_signal_while_the_agent_hangs_stops_its_whole_group(self):
        self.config("http://127.0.0.1:9/v1")
        self.env["STAND_IN_MODE"] = "hang"
        for sig, expected in [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129),
                              (signal.SIGQUIT, 131)]:
            with self.subTest(signal=sig):
                if os.path.exists(self.pids_file):
                    os.remove(self.pids_file)
                process = subprocess.Popen([BASKETEER, "-s", "酸奶", "-p", "无糖"], cwd=self.cwd, env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + 60
                    while not os.path.exists(self.pids_file) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    with open(self.pids_file) as f:
                        pids = [int(word) for word in f.read().split()]
                    # Only basketeer gets the signal, as from `kill` or a service manager: it must stop the rest.
                    process.send_signal(sig)
                    stdout, stderr = process.communicate(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.communicate()
                self.assertEqual((process.returncode, stdout), (expected, b""), stderr.decode("utf-8", "replace"))
                for pid in pids:
                    self.assertTrue(self.gone(pid), "process %d is still running" % pid)
                self.assertEqual(os.listdir(os.path.join(self.cwd, "tmp")), [], "the task's files are removed")

    @staticmethod
    def gone(pid, patience=10.0):
        """Whether the process has ended (a zombie waiting for a parent that never reaps counts as ended)."""
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return True
            try:
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return True
            except OSError:
                pass
            time.sleep(0.05)
        return False


if __name__ == "__main__":
    unittest.main()
