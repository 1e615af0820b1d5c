"""The trace pages in a real browser: a three-step run written by the unit test of the trace writer
(left in TRACE_PAGE_OUT) is opened in headless Chromium at a desktop and a phone-sized window. Every
screenshot must load, each step must have its row, the reasoning's <script> must stay text, and
nothing may be wider than the phone's window. Skipped when Chromium or ChromeDriver is missing."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import BUILD_DIR  # noqa: E402  (also puts tests/support on the path)
from browser_check import Browser, find_browser  # noqa: E402

UNIT_TESTS = os.path.join(BUILD_DIR, "tapwright_tests")
WRITER_TEST = "TraceWriterTest.ThreeStepRunWritesStepsRunAndPages"

DESKTOP = (1280, 900)
PHONE = (390, 844)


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

    def test_check_sees_a_missing_screenshot(self):
        copy = os.path.join(self.dir, "copy")
        shutil.copytree(self.run_folder(), copy)
        os.remove(os.path.join(copy, "step-002.png"))
        figures = self.browser.check(os.path.join(copy, "index.html"), *DESKTOP)
        self.assertEqual((figures["images"], figures["loaded"]), (6, 4), figures)


if __name__ == "__main__":
    unittest.main()
