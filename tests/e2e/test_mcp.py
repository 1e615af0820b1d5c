"""Black-box tests of tapwright-mcp driven by the official MCP TypeScript SDK's client (npm), over
standard input and output, against simulated devices through the real adb client. A few faults the
SDK will not send (a line that is no JSON) or that need a stuck adb (the stand-in's hang) are
written by hand."""

import base64
import json
import os
import shutil
import struct
import subprocess
import time
import unittest

from e2e_support import BUILD_DIR, SUPPORT_DIR, SandboxTestCase, running  # noqa: E402
import chat_server  # noqa: E402

SERVER = os.path.abspath(os.path.join(BUILD_DIR, "tapwright-mcp"))
CLIENT_DIR = os.path.join(SUPPORT_DIR, "mcp_client")
SECRET = "sk-mcp-e2e-0123456789"
CHINESE = '你好 世界 "引号"'
LATIN = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME"
TOOLS = {"list_devices", "screenshot", "tap", "double_tap", "long_press", "swipe", "press_key", "type_text",
         "launch_app", "current_app", "run_task"}
_sdk = None


def sdk_ready():
    """Installs the SDK client once (npm ci from the lock file); None when it is there, else why not."""
    global _sdk
    if _sdk is None:
        if os.path.isdir(os.path.join(CLIENT_DIR, "node_modules", "@modelcontextprotocol", "sdk")):
            _sdk = ""
        elif shutil.which("node") is None or shutil.which("npm") is None:
            _sdk = "node and npm are not installed (scripts/setup installs them)"
        else:
            install = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=CLIENT_DIR,
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
            _sdk = "" if install.returncode == 0 else "npm could not install the MCP SDK: " + install.stderr[-300:]
    return _sdk or None


def answer(name, **parameters):
    action = {"name": name}
    if parameters:
        action["parameters"] = parameters
    return {"content": "<answer>" + json.dumps(action, ensure_ascii=False) + "</answer>"}


def text_of(result):
    return "\n".join(item["text"] for item in result["content"] if item["type"] == "text")


class McpTestCase(SandboxTestCase):
    prefix = "mcp_"

    def setUp(self):
        if not os.access(SERVER, os.X_OK):
            self.skipTest("tapwright-mcp is not built")
        problem = sdk_ready()
        if problem:
            self.skipTest(problem)
        super().setUp()
        self.config = os.path.join(self.dir, "config.ini")
        self.write_config()

    def write_config(self, replies=None, extra=""):
        port = 9
        if replies is not None:
            server = chat_server.start({"queues": {"*": replies}}, os.path.join(self.dir, "requests.jsonl"))
            self.addCleanup(server.stop)
            port = server.port
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(f"PHONE_AGENT_BASE_URL=http://127.0.0.1:{port}/v1\nPHONE_AGENT_API_KEY={SECRET}\n"
                    f"PHONE_AGENT_MODEL=vision-test\nPHONE_AGENT_MAX_STEPS=5\n{extra}")

    def phone_state(self, **values):
        with open(os.path.join(self.phone, "state.json"), "w", encoding="utf-8") as f:
            json.dump(values, f, ensure_ascii=False)

    def read_state(self):
        with open(os.path.join(self.phone, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def session(self, steps, elicitation=None):
        """Runs the steps through the SDK client; returns its report (see mcp_client/client.mjs)."""
        scenario = os.path.join(self.dir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"command": [SERVER, "-c", self.config], "elicitation": elicitation, "steps": steps}, f,
                      ensure_ascii=False)
        done = subprocess.run(["node", os.path.join(CLIENT_DIR, "client.mjs"), scenario], cwd=self.cwd,
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace")[-2000:])
        report = json.loads(done.stdout)
        self.assertNotIn(SECRET, report["stderr"])
        return report

    def call(self, name, **arguments):
        return {"op": "call", "name": name, "arguments": arguments}


class ToolsTest(McpTestCase):
    def setUp(self):
        super().setUp()
        self.install_real_adb()

    def test_every_phone_tool_through_the_real_adb_client(self):
        self.phone_state(screen=[720, 1600], ime=LATIN, field="旧的内容")
        serial = self.devices[0].serial
        report = self.session([
            {"op": "list"},
            self.call("list_devices"),
            self.call("screenshot"),
            self.call("screenshot", format="jpeg", max_side=400),
            self.call("tap", x=500, y=250),
            self.call("double_tap", x=0, y=999, device=serial),
            self.call("long_press", x=999, y=0),
            self.call("swipe", x1=500, y1=800, x2=500, y2=200),
            self.call("type_text", text=CHINESE),
            self.call("type_text", text="!", clear=False),
            self.call("press_key", key="enter"),
            self.call("press_key", key="back"),
            self.call("launch_app", app="微信"),
            self.call("current_app"),
            self.call("press_key", key="home"),
            self.call("launch_app", app="com.example.notes"),
        ])
        self.assertEqual(report["server"]["name"], "tapwright-mcp")
        results = report["results"]
        for step in results:
            self.assertNotIn("error", step)
            self.assertFalse(step["result"].get("isError"), step)

        tools = {tool["name"]: tool for tool in results[0]["result"]["tools"]}
        self.assertEqual(set(tools), TOOLS)
        for name, tool in tools.items():
            self.assertIn("device", tool["inputSchema"]["properties"], name)
            self.assertIn("readOnlyHint", tool["annotations"], name)
        self.assertIn("0-999", tools["tap"]["description"])
        self.assertTrue(tools["screenshot"]["annotations"]["readOnlyHint"])
        self.assertTrue(tools["tap"]["annotations"]["destructiveHint"])

        devices = results[1]["result"]["structuredContent"]["devices"]
        self.assertEqual([(d["serial"], d["state"], d["model"]) for d in devices], [(serial, "device", "simphone")])

        image, line = results[2]["result"]["content"]
        self.assertEqual((image["type"], image["mimeType"]), ("image", "image/png"))
        png = base64.b64decode(image["data"])
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (720, 1600))
        self.assertIn("720x1600", line["text"])
        jpeg = results[3]["result"]["content"][0]
        self.assertEqual(jpeg["mimeType"], "image/jpeg")
        self.assertEqual(base64.b64decode(jpeg["data"])[:2], b"\xff\xd8")
        self.assertIn("180x400 pixels", text_of(results[3]["result"]))

        state = self.read_state()
        self.assertEqual(state["field"], CHINESE + "!", "typed whole, the second time after what was there")
        self.assertEqual(state["ime"], LATIN, "the keyboard is switched back")
        self.assertEqual(state["inputs"], [
            ["tap", "360", "400"],
            ["tap", "0", "1598"], ["tap", "0", "1598"],
            ["swipe", "719", "0", "719", "0", "3000"],
            ["swipe", "360", "1280", "360", "320", "400"],
            ["keyevent", "KEYCODE_ENTER"], ["keyevent", "4"], ["keyevent", "KEYCODE_HOME"]])
        self.assertEqual(text_of(results[13]["result"]), "微信")
        self.assertEqual(state["front"], "com.example.notes")

    def test_bad_arguments_and_a_phone_that_is_gone(self):
        self.devices[0].stop()
        self.adb_server.adb("disconnect", self.devices[0].serial)
        report = self.session([
            self.call("tap", x=500),
            self.call("tap", x=1000, y=5),
            self.call("type_text", text=5),
            self.call("press_key", key="menu"),
            self.call("launch_app", app="no such app"),
            {"op": "call", "name": "no_such_tool"},
            {"op": "request", "method": "phone/reboot"},
            self.call("screenshot"),
            self.call("tap", x=1, y=1, device="emulator-5554"),
            self.call("list_devices"),
        ])
        results = report["results"]
        for index, cause in enumerate(["Missing argument: y", "Argument x must be a whole number from 0 to 999",
                                       "Argument text must be a string",
                                       'Argument key must be "back", "home" or "enter"',
                                       "Unknown app: no such app is neither a display name of the app table "
                                       "nor a package name"]):
            with self.subTest(cause):
                self.assertTrue(results[index]["result"]["isError"])
                self.assertEqual(text_of(results[index]["result"]), cause)
        self.assertEqual(results[5]["error"]["code"], -32602)
        self.assertIn("Unknown tool: no_such_tool", results[5]["error"]["message"])
        self.assertEqual(results[6]["error"]["code"], -32601)
        self.assertTrue(results[7]["result"]["isError"])
        self.assertEqual(text_of(results[7]["result"]),
                         "Failed to capture screenshot: error: no devices/emulators found "
                         "(connect the phone and turn on USB debugging)")
        self.assertIn("device 'emulator-5554' not found", text_of(results[8]["result"]))
        self.assertEqual(text_of(results[9]["result"]), "No device attached")


class RunTaskTest(McpTestCase):
    def setUp(self):
        super().setUp()
        self.install_real_adb()

    def requests(self):
        with open(os.path.join(self.dir, "requests.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_a_task_runs_to_its_finish_with_progress(self):
        self.write_config([answer("Tap", element=[500, 500]), answer("Type", text=CHINESE),
                           answer("Record", message="第一页"), answer("finish", message="完成了")],
                          extra="PHONE_AGENT_TRACE_DIR=%s\n" % os.path.join(self.dir, "traces"))
        report = self.session([{"op": "call", "name": "run_task", "arguments": {"task": "测试任务"}, "progress": True}])
        step = report["results"][0]
        result = step["result"]
        self.assertFalse(result["isError"], result)
        content = result["structuredContent"]
        self.assertEqual((content["outcome"], content["message"], content["record"], content["steps"]),
                         ("finished", "完成了", "第一页\n", 4))
        self.assertTrue(os.path.isfile(os.path.join(content["trace"], "run.json")))
        self.assertEqual([p["progress"] for p in step["progress"]], [1, 2, 3, 4])
        self.assertEqual({p["total"] for p in step["progress"]}, {5})
        self.assertTrue(step["progress"][0]["message"].startswith("Step 1: "))
        self.assertEqual(self.read_state()["field"], CHINESE)
        self.assertIn("测试任务", json.dumps(self.requests()[0]["body"], ensure_ascii=False))

    def test_a_sensitive_tap_asks_the_client_or_is_refused(self):
        replies = [answer("Tap", element=[500, 500], message="支付 ¥99"), answer("finish", message="好")]
        cases = [("no elicitation", None, []),
                 ("declined", {"action": "decline"}, []),
                 ("accepted", {"action": "accept", "content": {"confirm": True}}, [["tap", "540", "1200"]])]
        for name, elicitation, taps in cases:
            with self.subTest(name):
                self.write_config(list(replies))
                self.phone_state()
                report = self.session([self.call("run_task", task="付款", max_steps=3)], elicitation=elicitation)
                result = report["results"][0]["result"]
                self.assertEqual(result["structuredContent"]["outcome"], "finished")
                self.assertEqual(self.read_state()["inputs"], taps)
                asked = [e["message"] for e in report["elicitations"]]
                self.assertEqual(len(asked), 0 if elicitation is None else 1)
                if elicitation is None:
                    self.assertIn("Refused without confirmation (this MCP client cannot ask its user): 支付 ¥99",
                                  text_of(result))
                else:
                    self.assertIn("支付 ¥99", asked[0])

    def test_cancelling_stops_the_run_and_the_server_goes_on(self):
        # The second model request never gets its reply: only the cancellation can end it.
        self.write_config([answer("Tap", element=[500, 500]), {"hang_after": ""}])
        report = self.session([
            {"op": "call", "name": "run_task", "arguments": {"task": "测试任务"}, "progress": True,
             "cancel_after_progress": 1},
            self.call("current_app"),
        ])
        cancelled, after = report["results"]
        self.assertIn("error", cancelled)
        self.assertEqual(len(cancelled["progress"]), 1)
        self.assertFalse(after["result"]["isError"], after)
        self.assertEqual(text_of(after["result"]), "System Home")
        # The cancellation stops the next step wherever it is: in its screenshot or its model request.
        self.assertLessEqual(len(self.requests()), 2)

    def test_without_a_model_key_run_task_says_so(self):
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("PHONE_AGENT_BASE_URL=http://127.0.0.1:9/v1\n")
        result = self.session([self.call("run_task", task="x")])["results"][0]["result"]
        self.assertTrue(result["isError"])
        self.assertEqual(text_of(result), "run_task needs the vision model: configure PHONE_AGENT_API_KEY in config.ini")


class RawProtocolTest(SandboxTestCase):
    """Lines no SDK client sends, and the end of standard input while adb hangs."""
    prefix = "mcp_raw_"

    def setUp(self):
        if not os.access(SERVER, os.X_OK):
            self.skipTest("tapwright-mcp is not built")
        super().setUp()
        self.install_fake_adb()

    def start(self):
        server = subprocess.Popen([SERVER], cwd=self.cwd, env=self.env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(server.stderr.close)
        self.addCleanup(server.stdout.close)
        self.addCleanup(lambda: server.poll() is None and server.kill())
        return server

    def send(self, server, message):
        line = message if isinstance(message, str) else json.dumps(message)
        server.stdin.write(line.encode("utf-8") + b"\n")
        server.stdin.flush()

    def receive(self, server):
        return json.loads(server.stdout.readline())

    def test_malformed_lines_get_errors_and_the_version_is_negotiated(self):
        server = self.start()
        cases = [
            ("not json", "{nope", {"code": -32700}),
            ("batch", "[]", {"code": -32600}),
            ("no jsonrpc", {"id": 1, "method": "ping"}, {"code": -32600}),
            ("unknown method", {"jsonrpc": "2.0", "id": 2, "method": "resources/list"}, {"code": -32601}),
            ("tools/call without a name", {"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {}},
             {"code": -32602}),
            ("arguments not an object", {"jsonrpc": "2.0", "id": 4, "method": "tools/call",
                                         "params": {"name": "tap", "arguments": [1, 2]}}, {"code": -32602}),
        ]
        for name, line, error in cases:
            with self.subTest(name):
                reply = self.receive(server) if self.send(server, line) is None else None
                self.assertEqual(reply["error"]["code"], error["code"], reply)
        for asked, given in [("2025-11-25", "2025-11-25"), ("2025-03-26", "2025-03-26"), ("1999-01-01", "2025-11-25")]:
            with self.subTest(asked):
                self.send(server, {"jsonrpc": "2.0", "id": 9, "method": "initialize",
                                   "params": {"protocolVersion": asked, "capabilities": {},
                                              "clientInfo": {"name": "raw", "version": "0"}}})
                self.assertEqual(self.receive(server)["result"]["protocolVersion"], given)
        self.send(server, {"jsonrpc": "2.0", "id": 10, "method": "ping"})
        self.assertEqual(self.receive(server), {"jsonrpc": "2.0", "id": 10, "result": {}})
        server.stdin.close()
        self.assertEqual(server.wait(timeout=30), 0)

    def test_input_closing_ends_the_server_with_no_adb_left(self):
        os.makedirs(self.phone)
        with open(os.path.join(self.phone, "state.json"), "w") as f:
            json.dump({"hang": "screencap"}, f)
        server = self.start()
        self.send(server, {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "screenshot"}})
        pids_file = os.path.join(self.phone, "hung.pids")
        deadline = time.monotonic() + 30
        while not os.path.exists(pids_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(pids_file) as f:
            pids = [int(line) for line in f if line.strip()]
        self.assertTrue(pids)
        server.stdin.close()
        self.assertEqual(server.wait(timeout=30), 0)
        self.assertEqual(server.stdout.read(), b"", "a stopped call gets no answer")
        for pid in pids:
            self.assertFalse(running(pid), "adb %d is left behind" % pid)


if __name__ == "__main__":
    unittest.main()
