"""The mistakes of a first setup, each through the built programs: no config.ini, no adb, no phone,
a base URL without /v1, a wrong key, a wrong model. Each is answered on the console with what to do:
the existing line, then the line that says where to look.

The programs are copies in a folder laid out like a checkout (app/build/), with the config.ini at
app/, the place a newcomer puts it; both programs are started from another folder."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import BASKETEER, TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-first-mistakes-0123456789"
KEY_ERROR = "Error: Please configure PHONE_AGENT_API_KEY in config.ini file"
NOT_FOUND_PAGE = "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>nginx</body>\r\n</html>\r\n"
ENTER_FAILED = '❌ 进入搜索页失败: {"error":"异常：finish action的message为空","raw_output":'
URL_HINT = (" (check that PHONE_AGENT_BASE_URL is the service's OpenAI-compatible address, usually ending in /v1, "
            "and that PHONE_AGENT_MODEL is one of its models)")
ADB_PLACES = ["/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb", "/bin/adb"]


def json_error(status, message):
    return {"raw": json.dumps({"error": {"message": message, "type": "invalid_request_error"}}),
            "status": status, "content_type": "application/json"}


class FirstMistakesTest(SandboxTestCase):
    prefix = "first_mistakes_"

    @classmethod
    def setUpClass(cls):
        for program in (TAPWRIGHT, BASKETEER):
            if not os.access(program, os.X_OK):
                raise unittest.SkipTest("%s is not built" % program)
        # Each program finds config.ini beside itself and one folder up, so the copies decide
        # what they find there, whatever lies around the real build folder.
        cls.app = tempfile.mkdtemp(prefix="first_mistakes_app_")
        os.makedirs(os.path.join(cls.app, "build"))
        cls.tapwright = shutil.copy2(TAPWRIGHT, os.path.join(cls.app, "build", "tapwright"))
        cls.basketeer = shutil.copy2(BASKETEER, os.path.join(cls.app, "build", "basketeer"))
        cls.config_path = os.path.join(cls.app, "config.ini")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.app, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.addCleanup(self.remove_config)

    def remove_config(self):
        if os.path.exists(self.config_path):
            os.remove(self.config_path)

    def write_config(self, base_url, key=SECRET, model="vision-x"):
        """One file for both programs, at the root of the checkout."""
        with open(self.config_path, "w", encoding="utf-8") as f:
            f.write(f"PHONE_AGENT_BASE_URL={base_url}\nPHONE_AGENT_API_KEY={key}\nPHONE_AGENT_MODEL={model}\n"
                    "PHONE_AGENT_MAX_STEPS=1\n"
                    "[analyzer]\nmodel=analyzer-x\nbase_url=http://127.0.0.1:9/v1\napi_key=analyzer-key\n"
                    f"[vision]\ntapwright_path={self.tapwright}\n")

    def serve(self, reply):
        server = chat_server.start({"queues": {"*": [reply]}}, os.path.join(self.dir, "requests.jsonl"))
        self.addCleanup(server.stop)
        return "http://127.0.0.1:%d" % server.port

    def run_program(self, argv):
        result = subprocess.run(argv, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120)
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stderr)
        return result.returncode, stderr

    def run_basketeer(self):
        return self.run_program([self.basketeer, "-s", "酸奶", "-p", "无糖"])

    def shown(self, place):
        return "./config.ini (%s/config.ini)" % self.cwd if place == "." else place + "/config.ini"

    # The situations. Each sets up the mistake and runs a program; it returns the exit status
    # expected, the run's console and the lines it must hold, one after the other.

    def no_config(self):
        places = [".", os.path.join(self.app, "build"), self.app, self.home]
        status, stderr = self.run_program([self.tapwright, "打开设置"])
        return 1, status, stderr, [
            KEY_ERROR,
            "No usable config.ini; looked at " + ", ".join(self.shown(place) for place in places) +
            ". Copy config.ini.example to one of them and fill in the keys"]

    def no_config_for_the_assistant(self):
        # Its own places first, in their old order, then the one the agent also searches.
        places = ["./config.ini", os.path.join(self.app, "build", "config.ini"), os.path.join(self.home, "config.ini"),
                  os.path.join(self.app, "config.ini")]
        status, stderr = self.run_basketeer()
        self.assertEqual(os.listdir(self.cwd), [], "it stops before creating anything")
        return 1, status, stderr, ["Warning: config.ini not found in search paths:"] + ["  - " + p for p in places] + [
            "Error: basketeer needs a config.ini: copy config.ini.example to one of the places above and fill in the "
            "keys"]

    def no_key_in_the_file_found(self):
        self.write_config("http://127.0.0.1:9/v1", key="your-api-key-here")
        self.install_fake_adb()
        status, stderr = self.run_basketeer()
        return 1, status, stderr, [
            KEY_ERROR, "Settings were read from %s; set PHONE_AGENT_API_KEY there" % self.config_path,
            '❌ 进入搜索页失败: {"error":"Process exited with status 1","raw_output":',
            "↳ 原因: " + KEY_ERROR]

    def no_adb(self):
        if any(os.path.exists(place) for place in ADB_PLACES):
            self.skipTest("an adb is installed on this machine")
        self.write_config(self.serve({"content": "unused"}) + "/v1")
        self.env["PATH"] = "/usr/bin:/bin"
        status, stderr = self.run_basketeer()
        places = [self.home + "/.basketeer/platform-tools/adb", self.home + "/Library/Android/sdk/platform-tools/adb"]
        cause = ("adb not found: looked on PATH and at " + ", ".join(places + ADB_PLACES) +
                 " (install it: sudo apt install adb on Debian/Ubuntu, brew install --cask android-platform-tools "
                 "on macOS)")
        return 1, status, stderr, ["Failed to capture screenshot", cause, ENTER_FAILED, "↳ 原因: " + cause]

    def no_phone(self):
        # The real client and its server, with the one simulated phone unplugged again.
        self.install_real_adb()
        self.adb_server.adb("disconnect", self.devices[0].serial)
        self.write_config(self.serve({"content": "unused"}) + "/v1")
        status, stderr = self.run_basketeer()
        cause = "error: no devices/emulators found (connect the phone and turn on USB debugging)"
        return 1, status, stderr, ["Failed to capture screenshot", cause, ENTER_FAILED, "↳ 原因: " + cause]

    def model_failure(self, reply, path, cause):
        self.install_fake_adb()
        base = self.serve(reply) + path
        self.write_config(base)
        status, stderr = self.run_basketeer()
        line = "Model service: HTTP " + cause.format(url=base + "/chat/completions")
        return 1, status, stderr, [line, ENTER_FAILED, "↳ 原因: " + line]

    def no_v1(self):
        return self.model_failure({"raw": NOT_FOUND_PAGE, "status": 404, "content_type": "text/html"}, "",
                                  "404 Not Found from {url}" + URL_HINT)

    def wrong_key(self):
        return self.model_failure(json_error(401, "Incorrect API key provided: " + SECRET), "/v1",
                                  "401 from {url}: Incorrect API key provided: *** (check PHONE_AGENT_API_KEY)")

    def wrong_model(self):
        return self.model_failure(json_error(404, "The model `vision-x` does not exist or you do not have access to it."),
                                  "/v1", "404 from {url}: The model `vision-x` does not exist or you do not have "
                                         "access to it." + URL_HINT)

    def test_each_first_mistake_is_answered_with_what_to_do(self):
        for situation in (self.no_config, self.no_config_for_the_assistant, self.no_key_in_the_file_found, self.no_adb, self.no_phone, self.no_v1,
                          self.wrong_key, self.wrong_model):
            with self.subTest(situation.__name__):
                self.setUp()
                try:
                    expected_status, status, stderr, lines = situation()
                    self.assertEqual(status, expected_status, stderr)
                    console = stderr.split("\n")
                    # Each expected line is a whole line (the failure line only up to its raw output),
                    # found after the previous one.
                    at = 0
                    for line in lines:
                        found = [i for i in range(at, len(console))
                                 if console[i] == line or (line.endswith(":") and console[i].startswith(line))]
                        self.assertTrue(found, "%r not found after line %d in:\n%s" % (line, at, stderr))
                        at = found[0] + 1
                finally:
                    self.doCleanups()


if __name__ == "__main__":
    unittest.main()
