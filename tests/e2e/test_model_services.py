"""Black-box tests of the programs against the reply shapes real model services document (the
stand-in's PROVIDER_REPLIES and REFUSALS): refusals inside a stream, events without the space,
a JSON completion to a streamed request, usage in a stream, request members a service refuses,
and a refusal that no later step can change."""

import json
import os
import subprocess
import unittest

from e2e_support import TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402
from chat_server import PROVIDER_REPLIES  # noqa: E402

SECRET = "sk-model-services-0123456789"
BANNER = "\n=== MAX STEPS REACHED ===\n"
FINISH = '<answer>{"name": "finish", "parameters": {"message": "完成"}}</answer>'
BACK = '<answer>{"name": "Back"}</answer>'
FINISHED = "【完成】完成任务 - 完成\n\n"
STOPPED = ("Run stopped: the model service gave the same refusal 3 steps in a row, and more steps would meet it "
           "too\n")


class ServiceCase(SandboxTestCase):
    prefix = "model_services_"

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.dir, "requests.jsonl")

    def serve(self, replies, **script):
        script["queues"] = {"*": replies}
        server = chat_server.start(script, self.log)
        self.addCleanup(server.stop)
        self.url = "http://127.0.0.1:%d/v1/chat/completions" % server.port
        return "http://127.0.0.1:%d/v1" % server.port

    def requests(self):
        return [entry["body"] for entry in chat_server.read_log(self.log)]

    def run_program(self, argv):
        result = subprocess.run(argv, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120)
        stdout, stderr = result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")
        self.assertNotIn(SECRET, stdout + stderr)
        return result.returncode, stdout, stderr


class TapwrightServiceTest(ServiceCase):
    def setUp(self):
        super().setUp()
        self.install_fake_adb()

    def run_tapwright(self, base_url, max_steps=3, streaming=False, extra=""):
        config = os.path.join(self.dir, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write("PHONE_AGENT_BASE_URL=%s\nPHONE_AGENT_API_KEY=%s\nPHONE_AGENT_MODEL=vision-x\n"
                    "PHONE_AGENT_MAX_STEPS=%d\nPHONE_AGENT_ENABLE_STREAMING=%s\n%s"
                    % (base_url, SECRET, max_steps, "true" if streaming else "false", extra))
        status, stdout, stderr = self.run_program([TAPWRIGHT, "-c", config, "打开设置"])
        self.assertEqual((status, stdout), (0, ""), stderr)
        return stderr

    def test_provider_shapes_reach_the_user(self):
        tokens = "Tokens: 1200 prompt, 30 completion\n"
        refused = "No response from model\nModel service: HTTP 200 from {url}: The model `vision-x` does not exist\n"
        cases = [
            # name, reply, streamed, console
            ("an error event in a 200 stream", PROVIDER_REPLIES["openai_stream_error"](
                "The model `vision-x` does not exist"), True, refused + BANNER),
            ("events without the space", PROVIDER_REPLIES["zhipu_stream"](FINISH), True, FINISHED),
            ("a JSON completion to a streamed request", PROVIDER_REPLIES["json_to_stream"](FINISH), True, FINISHED),
            ("usage in a stream", PROVIDER_REPLIES["openai_usage"](FINISH), True, FINISHED + tokens),
            ("DashScope's reasoning, streamed", PROVIDER_REPLIES["dashscope_reasoning"](FINISH), True,
             "【思考】先看屏幕" + FINISHED),
            ("DeepSeek's reasoning, plain", PROVIDER_REPLIES["deepseek_reasoning"](FINISH), False,
             "【思考】Let me look at the screen.\n" + FINISHED),
        ]
        for name, reply, streamed, console in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                base = self.serve([reply])
                stderr = self.run_tapwright(base, max_steps=1, streaming=streamed)
                self.assertEqual(stderr, console.format(url=self.url))
                if streamed:
                    self.assertEqual(self.requests()[0]["stream_options"], {"include_usage": True})

    def test_a_refused_member_is_left_out_for_the_rest_of_the_run(self):
        left_out = "Model service: refuses the request member {0}; it is left out from now on\n"
        cases = [
            ("OpenAI refuses both, streamed", {"enable_thinking": "openai", "stream_options": "openai"}, True,
             left_out.format("enable_thinking") + left_out.format("stream_options"),
             lambda body: "enable_thinking" not in body and "stream_options" not in body),
            ("vLLM refuses the switch", {"enable_thinking": "vllm"}, False, left_out.format("enable_thinking"),
             lambda body: "enable_thinking" not in body),
            ("DashScope wants it false", {"enable_thinking": "dashscope"}, False,
             "Model service: wants enable_thinking false; it is sent as false from now on\n",
             lambda body: body["enable_thinking"] is False),
        ]
        for name, refuse, streamed, notices, adjusted in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                base = self.serve([{"content": BACK}, {"content": FINISH}], refuse_members=refuse)
                stderr = self.run_tapwright(base, streaming=streamed)
                self.assertEqual(stderr, notices + "【执行】返回上一页\n\n" + FINISHED)
                sent = self.requests()
                self.assertTrue(all(adjusted(body) for body in sent[-2:]), "both steps' requests as the service takes them")
                self.assertEqual(len(sent), len(refuse) + 2, "one request again per refused member, no more")

    def test_a_refusal_that_cannot_change_ends_the_run_after_three_steps(self):
        refusal = {"raw": json.dumps({"error": {"message": "Incorrect API key provided"}}), "status": 401,
                   "content_type": "application/json"}
        base = self.serve([refusal])
        stderr = self.run_tapwright(base, max_steps=30)
        step = "No response from model\nModel service: HTTP 401 from %s: Incorrect API key provided " \
               "(check PHONE_AGENT_API_KEY)\n" % self.url
        self.assertEqual(stderr, step * 3 + STOPPED)
        self.assertEqual(len(self.requests()), 3)

    def test_console_says_what_was_silent(self):
        base = self.serve([{"content": "I am not sure what to do."}, {"content": FINISH}])
        self.assertEqual(self.run_tapwright(base, max_steps=2), "No action in the reply\n" + FINISHED,
                         "a finish on the last allowed step is a finish, without the step-limit line")
        # Only where the address leads is looked at: a name for another machine gets the warning.
        stderr = self.run_tapwright("http://models.invalid/v1", max_steps=1)
        self.assertTrue(stderr.startswith("Warning: PHONE_AGENT_BASE_URL uses http:// to models.invalid, another "
                                          "machine: the API key would travel unencrypted\nAPI Error: "), stderr)


if __name__ == "__main__":
    unittest.main()
