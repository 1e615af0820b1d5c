"""The trace pages in a real browser: a three-step run written by the unit test of the trace writer
(left in TRACE_PAGE_OUT) is opened in headless Chromium at a desktop and a phone-sized window. Every
screenshot must load, each step must have its row, the reasoning's <script> must stay text, and
nothing may be wider than the phone's window. A real run that failed the same way at every step
shows it once, with its count, and the list of runs shows why. Skipped when Chromium or ChromeDriver
is missing."""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import BUILD_DIR, SUPPORT_DIR, TAPWRIGHT  # noqa: E402  (also puts tests/support on the path)
from browser_check import Browser, find_browser  # noqa: E402
import chat_server  # noqa: E402

UNIT_TESTS = os.path.join(BUILD_DIR, "tapwright_tests")
WRITER_TEST = "TraceWriterTest.ThreeStepRunWritesStepsRunAndPages"

DESKTOP = (1280, 900)
PHONE = (390, 844)


def failed_run(directory):
    """A real tapwright run whose model service refuses every request: three steps failing the same
    way, after which the run stops. Returns its trace folder."""
    work = os.path.join(directory, "failed")
    os.makedirs(work)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.join(SUPPORT_DIR, "fake_adb.py"), os.path.join(bin_dir, "adb"))
    refused = {"status": 401, "raw": json.dumps({"error": {"message": "Incorrect API key provided"}})}
    server = chat_server.start({"queues": {"*": [refused]}}, os.path.join(work, "requests.jsonl"))
    try:
        config = os.path.join(work, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write("PHONE_AGENT_BASE_URL=http://127.0.0.1:%d/v1\nPHONE_AGENT_API_KEY=k\nPHONE_AGENT_MODEL=m\n"
                    "PHONE_AGENT_MAX_STEPS=4\nPHONE_AGENT_TRACE_DIR=%s\n" % (server.port, os.path.join(work, "traces")))
        env = {"HOME": work, "LANG": "C.UTF-8", "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
               "FAKE_ADB_STATE": os.path.join(work, "phone")}
        subprocess.run([TAPWRIGHT, "-c", config, "打开设置"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120, check=True)
    finally:
        server.stop()
    return os.path.join(work, "traces")


class TracePagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(UNIT_TESTS, os.X_OK):
            raise unittest.SkipTest("tapwright_tests is not built")
        if not find_browser():
            raise unittest.SkipTest("Chromium or ChromeDriver is missing (scripts/setup installs them)")
        cls.dir = tempfile.mkdtemp(prefix="trace_pages_")
        cls.traces = os.path.join(cls.dir, "traces")
        result = subprocess.run([UNIT_TESTS, "--gtest_filter=" + WRITER_TEST],
                                env=dict(os.environ, TRACE_PAGE_OUT=cls.traces),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if result.returncode != 0:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise AssertionError("the writer test failed:\n" + result.stdout.decode(errors="replace"))
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_folder(self):
        folders = [p for p in glob.glob(os.path.join(self.traces, "*")) if os.path.isdir(p)]
        self.assertEqual(len(folders), 1, folders)
        return folders[0]

    def assert_fits(self, figures):
        self.assertLessEqual(figures["scrollWidth"], figures["innerWidth"], "wider than the window")

    def test_run_page_shows_every_step_and_screenshot(self):
        page = os.path.join(self.run_folder(), "index.html")
        for width, height in (DESKTOP, PHONE):
            with self.subTest(window="%dx%d" % (width, height)):
                figures = self.browser.check(page, width, height)
                self.assertEqual(figures["innerWidth"], width)
                # Each screenshot twice: in its row and in the overview strip.
                self.assertEqual((figures["images"], figures["loaded"], figures["steps"]), (6, 6, 3), figures)
                self.assertEqual(figures["scripts"], 0, "text from the model became a script")
                self.assertEqual(figures["title"], "运行: 打开设置 <b>")
                self.assert_fits(figures)

    def test_run_list_links_the_run(self):
        page = os.path.join(self.traces, "index.html")
        for width, height in (DESKTOP, PHONE):
            with self.subTest(window="%dx%d" % (width, height)):
                figures = self.browser.check(page, width, height)
                self.assertEqual(figures["runs"], 1, figures)
                self.assert_fits(figures)

    def test_a_run_that_failed_the_same_way_shows_it_once_with_its_count_and_the_list_its_cause(self):
        traces = failed_run(self.dir)
        folder = [p for p in glob.glob(os.path.join(traces, "*")) if os.path.isdir(p)][0]
        for width, height in (DESKTOP, PHONE):
            with self.subTest(window="%dx%d" % (width, height)):
                figures = self.browser.check(os.path.join(folder, "index.html"), width, height)
                # The same refusal three times ends the run there.
                self.assertEqual(figures["thumbs"], 1, "three identical failures, one thumbnail")
                self.assertIn("1 ×3", figures["text"])
                self.assertIn("同样失败 3 次（第 1–3 步）", figures["text"])
                self.assertEqual(figures["text"].count("第 2 步"), 0, "the repeats are folded")
                self.assertIn("../index.html", figures["hrefs"], "the run list is a click away")
                self.assert_fits(figures)
                listing = self.browser.check(os.path.join(traces, "index.html"), width, height)
                self.assertIn("No response from model", listing["text"], "the cause without unfolding")
                self.assert_fits(listing)

    def test_check_sees_a_missing_screenshot(self):
        copy = os.path.join(self.dir, "copy")
        shutil.copytree(self.run_folder(), copy)
        os.remove(os.path.join(copy, "step-002.png"))
        figures = self.browser.check(os.path.join(copy, "index.html"), *DESKTOP)
        self.assertEqual((figures["images"], figures["loaded"]), (6, 4), figures)


if __name__ == "__main__":
    unittest.main()
