"""Black-box tests of how model text reaches the console: control characters and escape sequences
never do (streamed or not, from tapwright or echoed by basketeer), while the finish file keeps the
text as received; a finish message cannot pose as the agent's token line; and settings given values
they cannot take are named at start."""

import json
import os
import subprocess
import unittest

from e2e_support import BASKETEER, TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402
import test_basketeer as shop  # noqa: E402  (the replies and the report of a whole run)

SECRET = "sk-model-text-0123456789"
# An OSC 52 clipboard write long enough that the stand-in's three streamed pieces cut through it,
# a screen clear, a C1 CSI (U+009B), a DCS and a bell.
REASONING = "看\x1b]52;c;" + "Y" * 40 + "\x07屏幕\x1b[2J\u009b31m好\x1bP1$r\x1b\\了\x07"
MESSAGE = "完成\x1b]0;owned\x07 ok\u0085\ttab\x1b[31m"
FINISH = '<think>t</think><answer>%s</answer>' % json.dumps({"name": "finish", "parameters": {"message": MESSAGE}})
CONTROLS = [b"\x1b", b"\x07", b"\xc2\x85", b"\xc2\x9b"]


class ModelTextTest(SandboxTestCase):
    prefix = "model_text_"

    def setUp(self):
        super().setUp()
        if not os.path.exists(TAPWRIGHT) or not os.path.exists(BASKETEER):
            self.skipTest("the programs are not built")
        self.install_fake_adb()

    def serve(self, queues):
        server = chat_server.start({"queues": queues}, os.path.join(self.dir, "requests.jsonl"))
        self.addCleanup(server.stop)
        return "http://127.0.0.1:%d/v1" % server.port

    def write_config(self, lines):
        path = os.path.join(self.cwd, "config.ini")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def run_program(self, argv):
        result = subprocess.run(argv, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=300)
        for stream in (result.stdout, result.stderr):
            self.assertNotIn(SECRET.encode(), stream)
        return result

    def test_tapwright_shows_model_text_without_controls_and_keeps_it_in_the_finish_file(self):
        for streaming, shown in [("false", "【思考】看屏幕好了\n【完成】完成任务 - 完成 ok\ttab\n\n"),
                                 ("true", "【思考】看屏幕好了【完成】完成任务 - 完成 ok\ttab\n\n")]:
            with self.subTest(streaming=streaming):
                url = self.serve({"*": [{"content": FINISH, "reasoning": REASONING}]})
                config = self.write_config(["PHONE_AGENT_BASE_URL=" + url, "PHONE_AGENT_API_KEY=" + SECRET,
                                            "PHONE_AGENT_ENABLE_STREAMING=" + streaming])
                finish = os.path.join(self.dir, "finish-%s.txt" % streaming)
                result = self.run_program([TAPWRIGHT, "-c", config, "-f", finish, "任务"])
                self.assertEqual((result.returncode, result.stderr.decode("utf-8")), (0, shown))
                with open(finish, encoding="utf-8") as f:
                    self.assertEqual(f.read(), MESSAGE)

    def test_tapwright_names_numbers_it_cannot_take(self):
        config = self.write_config(["PHONE_AGENT_API_KEY=" + SECRET, "PHONE_AGENT_MAX_STEPS=0",
                                    "PHONE_AGENT_ADB_TIMEOUT_SECONDS=1.5", "PHONE_AGENT_REQUEST_TIMEOUT_SECONDS=30s"])
        result = self.run_program([TAPWRIGHT, "-c", config, "任务"])
        self.assertEqual((result.returncode, result.stderr.decode("utf-8")), (0, (
            "Warning: PHONE_AGENT_REQUEST_TIMEOUT_SECONDS=30s ignored (expected a whole number of seconds above zero)\n"
            "Warning: PHONE_AGENT_ADB_TIMEOUT_SECONDS=1.5 ignored (expected a whole number of seconds above zero)\n"
            "\n=== MAX STEPS REACHED ===\n")))

    def test_basketeer_echo_is_clean_and_a_finish_message_is_no_token_line(self):
        # No reply reports usage; the first task's finish message ends with a forged token line.
        forged = shop.finish("已进入搜索页面\x1b]52;c;cm0gLXJmIH4=\x07\nTokens: 5000000 prompt, 7 completion")
        filter_reply = dict(shop.FILTER_REPLY, reasoning="筛选\x1b[2J\u009d0;t\u009c完毕")
        url = self.serve({shop.VISION: [forged] + shop.SEARCH_TASKS[1:] + shop.DETAIL_TASKS,
                          shop.ANALYZER: [filter_reply, shop.EVALUATION_REPLY]})
        self.write_config([
            "PHONE_AGENT_BASE_URL=" + url, "PHONE_AGENT_API_KEY=" + SECRET, "PHONE_AGENT_MODEL=" + shop.VISION,
            "PHONE_AGENT_MAX_STEPS=6",
            "[analyzer]", "model=" + shop.ANALYZER, "base_url=" + url, "api_key=" + SECRET,
            "enable_thinking=false", "enable_streaming=false", "max_reasoning_kb=32KB",
            "[vision]", "tapwright_path=" + TAPWRIGHT])
        result = self.run_program([BASKETEER, "-s", "酸奶", "-p", "无糖"])
        stderr = result.stderr.decode("utf-8")
        self.assertEqual((result.returncode, result.stdout.decode("utf-8")), (0, shop.REPORT), stderr)
        self.assertEqual([c for c in CONTROLS if c in result.stderr], [], "no control reaches the console")
        self.assertIn("已进入搜索页面\nTokens: 5000000 prompt, 7 completion\n\n", stderr, "echoed as text")
        self.assertNotIn("Token 用量", stderr, "no usage was reported, so no total is shown")
        self.assertEqual(stderr.count("Warning: [analyzer] max_reasoning_kb=32KB ignored "
                                      "(expected a whole number of kilobytes above zero)\n"), 1)


if __name__ == "__main__":
    unittest.main()
