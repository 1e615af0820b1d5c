"""Black-box tests of what basketeer adds when the services report token usage, the agent keeps a
trace and [report] report_html is set: the token line after the closing line, the report as a page
with links to each agent run's trace, and that page in headless Chromium (skipped when Chromium or
ChromeDriver is missing). The shopping run is the one of test_basketeer.py."""

import glob
import json
import os
import subprocess
import unittest
from html.parser import HTMLParser
from urllib.parse import unquote

from e2e_support import BASKETEER, SUPPORT_DIR, TAPWRIGHT, SandboxTestCase  # noqa: E402
from browser_check import Browser, find_browser  # noqa: E402
import chat_server  # noqa: E402
import test_basketeer as shop  # noqa: E402  (the replies and the report of a whole run)


def with_usage(replies, prompt, completion):
    return [dict(reply, usage={"prompt_tokens": prompt, "completion_tokens": completion}) for reply in replies]


VISION_REPLIES = with_usage(shop.SEARCH_TASKS + shop.DETAIL_TASKS, 100, 10)  # 12 requests
ANALYSIS_REPLIES = with_usage([shop.FILTER_REPLY, shop.EVALUATION_REPLY], 500, 50)
TOKEN_LINE = "Token 用量：分析决策模型 输入 1000，输出 100；视觉模型 输入 1200，输出 120"


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.hrefs.append(dict(attrs)["href"])


class ReportRunTest(SandboxTestCase):
    prefix = "basketeer_report_"

    def setUp(self):
        super().setUp()
        if not os.path.exists(TAPWRIGHT) or not os.path.exists(BASKETEER):
            self.skipTest("the programs are not built")
        self.install_fake_adb()
        self.log = os.path.join(self.dir, "requests.jsonl")

    def serve(self, extra_agent="", extra=""):
        server = chat_server.start({"queues": {shop.VISION: VISION_REPLIES, shop.ANALYZER: ANALYSIS_REPLIES}},
                                   self.log)
        self.addCleanup(server.stop)
        url = "http://127.0.0.1:%d/v1" % server.port
        with open(os.path.join(self.cwd, "config.ini"), "w", encoding="utf-8") as f:
            f.write("\n".join([
                "PHONE_AGENT_BASE_URL=" + url, "PHONE_AGENT_API_KEY=" + shop.SECRET,
                "PHONE_AGENT_MODEL=" + shop.VISION, "PHONE_AGENT_MAX_STEPS=6", extra_agent,
                "[analyzer]", "model=" + shop.ANALYZER, "base_url=" + url, "api_key=" + shop.SECRET,
                "enable_thinking=false", "enable_streaming=false",
                "[vision]", "tapwright_path=" + TAPWRIGHT, extra, ""]))

    def run_basketeer(self):
        result = subprocess.run([BASKETEER, "-s", "酸奶", "-p", "无糖"], cwd=self.cwd, env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        stdout = result.stdout.decode("utf-8", errors="replace")
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(shop.SECRET, stdout + stderr)
        return result.returncode, stdout, stderr

    def assert_no_secret_under(self, folder):
        for root, _, files in os.walk(folder):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(shop.SECRET.encode(), f.read(), name)

    def test_traced_run_counts_tokens_and_links_every_agent_run_from_its_page(self):
        self.serve(extra_agent="PHONE_AGENT_TRACE_DIR=traces", extra="[report]\nreport_html=out/report.html")
        status, stdout, stderr = self.run_basketeer()

        self.assertEqual((status, stdout), (0, shop.REPORT), stderr)
        lines = stderr.splitlines()
        self.assertRegex(lines[-2], r"^完成，总计(\d+分)?\d+秒$")
        self.assertEqual(lines[-1], TOKEN_LINE)

        runs = sorted(p for p in glob.glob(os.path.join(self.cwd, "traces", "*")) if os.path.isdir(p))
        self.assertEqual(len(runs), 8, "one folder per agent task")
        page = os.path.join(self.cwd, "out", "report.html")
        with open(page, encoding="utf-8") as f:
            html = f.read()
        links = Links()
        links.feed(html)
        self.assertIn("../traces/index.html", links.hrefs, "the list of runs")
        run_links = [href for href in links.hrefs if href.endswith("/index.html") and href != "../traces/index.html"]
        self.assertEqual(len(run_links), 8)
        self.assertIn("report-run.html", links.hrefs, "the report links the run's own page")
        linked = set()
        for href in run_links:
            self.assertTrue(href.startswith("../traces/") and href.endswith("/index.html"), href)
            target = os.path.normpath(os.path.join(os.path.dirname(page), unquote(href)))
            self.assertTrue(os.path.isfile(target), href)
            linked.add(os.path.dirname(target))
        self.assertEqual(linked, set(runs))
        self.assertIn(shop.DETAIL_TEXT.rstrip("\n").split("\n")[-1], html)
        self.assert_no_secret_under(os.path.join(self.cwd, "traces"))
        self.assert_no_secret_under(os.path.join(self.cwd, "out"))

        if not find_browser():
            self.skipTest("Chromium or ChromeDriver is missing (scripts/setup installs them)")
        with Browser() as browser:
            for width, height in ((1280, 900), (390, 844)):
                with self.subTest(window="%dx%d" % (width, height)):
                    figures = browser.check(page, width, height)
                    self.assertEqual(figures["title"], "购物推荐: 酸奶")
                    self.assertEqual((figures["items"], figures["scripts"]), (1, 0), figures)
                    self.assertEqual(figures["images"], figures["loaded"], figures)
                    self.assertLessEqual(figures["scrollWidth"], figures["innerWidth"])
                    self.assertIn("../traces/index.html", figures["hrefs"], "the list of runs is a click away")
            headings = []
            for run in runs:
                figures = browser.check(os.path.join(run, "index.html"), 390, 844)
                self.assertEqual(figures["images"], figures["loaded"], figures)
                self.assertGreater(figures["steps"], 0, figures)
                self.assertLessEqual(figures["scrollWidth"], figures["innerWidth"])
                self.assertEqual(figures["scripts"], 0)
                headings.append(figures["heading"])
            # Each run is titled by its stage, the product's visits by their product.
            self.assertEqual(sorted(headings), sorted(
                ["进入搜索页", "搜索商品", "记录搜索结果列表信息"] +
                ["1/1 MM 原味希腊式酸奶 1.5kg · " + stage for stage in (
                    "进入商品信息页面", "获取商品价格、商品评价等信息", "进入图片浏览器", "获取商品详情信息",
                    "退出商品信息页面")]))

    def test_the_shopping_runs_page_has_every_stage_and_product_and_the_list_groups_it(self):
        self.serve(extra_agent="PHONE_AGENT_TRACE_DIR=traces", extra="[report]\nreport_html=out/report.html")
        status, stdout, stderr = self.run_basketeer()
        self.assertEqual((status, stdout), (0, shop.REPORT), stderr)
        runs = sorted(p for p in glob.glob(os.path.join(self.cwd, "traces", "*")) if os.path.isdir(p))
        page = os.path.join(self.cwd, "out", "report-run.html")
        with open(page, encoding="utf-8") as f:
            html = f.read()
        at = 0
        for part in ("进入搜索页", "搜索商品", "记录搜索结果列表信息", "初筛商品", "深度穿透，获取详细信息",
                     "MM 原味希腊式酸奶 1.5kg", "综合评价与推荐"):
            found = html.find(">" + part, at)
            self.assertGreater(found, at, part)
            at = found
        links = Links()
        links.feed(html)
        self.assertIn("report.html", links.hrefs)
        # Every agent run is a link from here, so each of its steps is two clicks away.
        targets = {os.path.dirname(os.path.normpath(os.path.join(os.path.dirname(page), unquote(href))))
                   for href in links.hrefs if href.endswith("/index.html") and href != "../traces/index.html"}
        self.assertEqual(targets, set(runs))
        # Each run knows its shopping run and stage, and its page links back to this one.
        for run in runs:
            with open(os.path.join(run, "run.json"), encoding="utf-8") as f:
                group = json.load(f)["group"]
            self.assertEqual((group["title"], group["page"]), ("购物: 酸奶", page))
            with open(os.path.join(run, "index.html"), encoding="utf-8") as f:
                self.assertIn('href="../../out/report-run.html"', f.read())
        with open(os.path.join(self.cwd, "traces", "index.html"), encoding="utf-8") as f:
            listing = f.read()
        self.assertEqual(listing.count('<li class="group">'), 1)
        self.assertIn(">1/1 MM 原味希腊式酸奶 1.5kg · 进入商品信息页面</a>", listing)
        self.assert_no_secret_under(os.path.join(self.cwd, "out"))

        if not find_browser():
            self.skipTest("Chromium or ChromeDriver is missing (scripts/setup installs them)")
        with Browser() as browser:
            for width, height in ((1280, 900), (390, 844)):
                with self.subTest(window="%dx%d" % (width, height)):
                    figures = browser.check(page, width, height)
                    self.assertEqual((figures["stages"], figures["products"], figures["tasks"], figures["scripts"]),
                                     (6, 1, 8, 0), figures)
                    self.assertEqual((figures["images"], figures["loaded"]), (1, 1), "the product's picture")
                    self.assertLessEqual(figures["scrollWidth"], figures["innerWidth"])
                    self.assertGreaterEqual(figures["timebar"], 4, "model, screenshots, actions, analysis")
                    self.assertIn("../traces/index.html", figures["hrefs"])
                    # The analysis stages name the products, with the reasons and their time and tokens.
                    self.assertIn("筛掉 风味酸奶 香甜草莓\n含糖", figures["text"])
                    self.assertIn("输入 500 · 输出 50 tokens", figures["text"])
                    self.assertIn("排名 1 · 88.0 分\n配料简单", figures["text"])
                    listing = browser.check(os.path.join(self.cwd, "traces", "index.html"), width, height)
                    self.assertEqual((listing["groups"], listing["runs"]), (1, 8), listing)
                    self.assertLessEqual(listing["groupHeight"], height, "the shopping run on one screen")
                    self.assertLessEqual(listing["scrollWidth"], listing["innerWidth"])

    def test_without_a_trace_the_tokens_come_from_the_agents_last_line(self):
        self.serve()
        status, stdout, stderr = self.run_basketeer()
        self.assertEqual((status, stdout), (0, shop.REPORT), stderr)
        self.assertEqual(stderr.splitlines()[-1], TOKEN_LINE)
        self.assertIn("Tokens: 100 prompt, 10 completion\n", stderr, "the agent's own line is echoed as it came")
        self.assertEqual(sorted(os.listdir(self.cwd)), ["cache", "config.ini", "tmp"], "no page, no trace")


if __name__ == "__main__":
    unittest.main()
