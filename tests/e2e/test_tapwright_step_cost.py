"""Black-box tests of what one tapwright step costs on the wire: a run keeps one connection to the
model service (and copes with a service that closes it after every reply), and on request sends a
smaller screenshot while its taps still land on the phone's real pixels."""

import base64
import json
import os
import struct
import subprocess
import unittest

from e2e_support import SUPPORT_DIR, TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-e2e-step-cost-0123456789"
TAP_REPLY = '<think>点一下</think><answer>{"name": "Tap", "parameters": {"element": [500, 250]}}</answer>'
FINISH_REPLY = '<answer>{"name": "finish", "parameters": {"message": "done"}}</answer>'
THREE_STEPS_OUTPUT = "【执行】点击 [500, 250]\n\n【执行】点击 [500, 250]\n\n【完成】完成任务 - done\n\n"


def picture_size(url):
    """Mime type, width and height of a data URL's picture (PNG header, or a JPEG's frame header)."""
    prefix, data = url.split(",", 1)
    picture = base64.b64decode(data)
    mime = prefix[len("data:"):-len(";base64")]
    if mime == "image/png":
        width, height = struct.unpack(">II", picture[16:24])
        return mime, width, height
    at = 2
    while at < len(picture):
        marker, length = picture[at + 1], struct.unpack(">H", picture[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", picture[at + 5:at + 9])
            return mime, width, height
        at += 2 + length
    raise AssertionError("no frame header in the JPEG")


class StepCostTest(SandboxTestCase):
    prefix = "tapwright_step_cost_"

    def setUp(self):
        super().setUp()
        if not os.path.exists(os.path.join(SUPPORT_DIR, "fake_adb.py")):
            self.skipTest("stand-in adb not available")
        self.install_fake_adb()
        self.log = os.path.join(self.dir, "requests.jsonl")

    def run_three_steps(self, script_options=None, **settings):
        """Two taps and a finish; the exit status, the console and the requests as logged."""
        if os.path.exists(self.log):
            os.remove(self.log)
        script = {"queues": {"*": [{"content": TAP_REPLY}, {"content": TAP_REPLY}, {"content": FINISH_REPLY}]}}
        script.update(script_options or {})
        server = chat_server.start(script, self.log)
        self.addCleanup(server.stop)
        values = {"PHONE_AGENT_BASE_URL": "http://127.0.0.1:%d/v1" % server.port, "PHONE_AGENT_API_KEY": SECRET,
                  "PHONE_AGENT_MODEL": "vision-test", "PHONE_AGENT_MAX_STEPS": 5}
        values.update(settings)
        config = os.path.join(self.dir, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write("".join("%s=%s\n" % item for item in values.items()))
        result = subprocess.run([TAPWRIGHT, "-c", config, "打开设置"], cwd=self.cwd, env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stderr)
        return result.returncode, stderr, chat_server.read_log(self.log)

    def taps(self):
        with open(os.path.join(self.phone, "state.json"), encoding="utf-8") as f:
            return [args for args in json.load(f)["inputs"] if args[:1] == ["tap"]]

    def test_three_steps_use_one_connection(self):
        for name, options in [("plain replies", {}), ("streamed replies", {"keep_alive_streams": True})]:
            with self.subTest(name):
                settings = {"PHONE_AGENT_ENABLE_STREAMING": "true"} if options else {}
                status, stderr, requests = self.run_three_steps(options, **settings)
                self.assertEqual(status, 0, stderr)
                self.assertEqual(len(requests), 3)
                self.assertEqual({r["connection"] for r in requests}, {requests[0]["connection"]})

    def test_a_service_that_closes_after_every_reply_still_gets_every_step(self):
        status, stderr, requests = self.run_three_steps({"close_after_reply": True})
        self.assertEqual((status, stderr), (0, THREE_STEPS_OUTPUT))
        self.assertEqual(len(requests), 3)
        self.assertEqual(len({r["connection"] for r in requests}), 3)

    def test_smaller_screenshots_on_request(self):
        # The stand-in phone's screen is 1080 x 2400; a tap at [500, 250] is pixel (540, 600).
        cases = [
            ("as captured", {}, ("image/png", 1080, 2400)),
            ("JPEG, longer side 600", {"PHONE_AGENT_SCREENSHOT_MAX_SIDE": 600, "PHONE_AGENT_SCREENSHOT_FORMAT": "jpeg",
                                       "PHONE_AGENT_SCREENSHOT_JPEG_QUALITY": 60}, ("image/jpeg", 270, 600)),
            ("PNG, longer side 1200", {"PHONE_AGENT_SCREENSHOT_MAX_SIDE": 1200}, ("image/png", 540, 1200)),
        ]
        for name, settings, sent in cases:
            with self.subTest(name):
                status, stderr, requests = self.run_three_steps(**settings)
                self.assertEqual((status, stderr), (0, THREE_STEPS_OUTPUT))
                for request in requests:
                    url = request["body"]["messages"][-1]["content"][0]["image_url"]["url"]
                    self.assertEqual(picture_size(url), sent)
                self.assertEqual(self.taps()[-2:], [["tap", "540", "600"]] * 2)

    def test_invalid_settings_are_named_once_and_change_nothing(self):
        status, stderr, plain = self.run_three_steps()
        status, stderr, requests = self.run_three_steps(PHONE_AGENT_SCREENSHOT_MAX_SIDE="big",
                                                        PHONE_AGENT_SCREENSHOT_FORMAT="gif")
        self.assertEqual((status, stderr), (0, "Warning: PHONE_AGENT_SCREENSHOT_MAX_SIDE=big ignored (expected a "
                                               "positive number of pixels)\nWarning: PHONE_AGENT_SCREENSHOT_FORMAT=gif "
                                               "ignored (expected png or jpeg)\n" + THREE_STEPS_OUTPUT))
        self.assertEqual([r["body"] for r in requests], [r["body"] for r in plain])


if __name__ == "__main__":
    unittest.main()
