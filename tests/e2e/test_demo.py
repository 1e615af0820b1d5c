"""The `make demo` scenario as a black-box test: demo.py runs the built basketeer (and through it the
built tapwright) on the simulated phone of fake_adb.py/store_app.py with the stand-in models of
demo_models.py. Checks the report, the pages it keeps and names, the cache on a second run, the
stand-in following the preferences, recovery from a product page that never opens, and the clean-up
on Ctrl-C."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import BUILD_DIR, SUPPORT_DIR  # noqa: E402

DEMO = os.path.join(SUPPORT_DIR, "demo.py")

GREEK = "MM 原味希腊式酸奶 1.5kg"
PLAIN = "简爱 裸酸奶 无添加 100g*12"
KASHI = "卡士 007 无蔗糖低温酸奶 120g*8"
STRAWBERRY = "MM 草莓风味酸奶 180g*10"
HONEY = "蒙牛 蜂蜜加糖老酸奶 200g*12"

SECTIONS = [
    "视觉模型【进入搜索页】\n",
    "视觉模型【搜索商品】\n",
    "视觉模型【记录搜索结果列表信息】\n",
    "分析决策模型【初筛商品:根据列表信息排除掉明显不符合用户偏好/要求的商品】\n",
    "视觉模型【深度穿透，获取详细信息】\n",
    "分析决策模型【综合评价与推荐】\n",
]

# The whole report: summary, then per item rank, price, score, reason, a blank line and, when the
# product has details, the detail block (which runs up to the next rank line).
ITEM = (r"【排名 (\d+)】([^\n]*)\n价格: [^\n]+\n评分: (\d+\.\d+)/100\n评分理由: [^\n]+\n\n"
        r"(附：商品详情\n(?:(?!【排名 )[^\n]*\n)+)?")
REPORT = re.compile(r"推荐结果: [^\n]+\n\n具体排名:\n(?:%s)+" % ITEM)


def ranked(report):
    """[(rank, name, score, has details)] of a report."""
    return [(int(m.group(1)), m.group(2), float(m.group(3)), m.group(4) is not None)
            for m in re.finditer(ITEM, report)]


class DemoTest(unittest.TestCase):
    def setUp(self):
        for program in ("basketeer", "tapwright"):
            if not os.access(os.path.join(BUILD_DIR, program), os.X_OK):
                self.skipTest("%s is not built" % program)
        self.dir = tempfile.mkdtemp(prefix="demo_e2e_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def demo(self, workdir, *options):
        output = [] if "--no-output" in options else ["--output", os.path.join(self.dir, "out")]
        command = [sys.executable, DEMO, "--build-dir", BUILD_DIR, "--workdir", workdir] + output + list(options)
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.run(command, capture_output=True, env=env, timeout=240, encoding="utf-8",
                              errors="replace")

    def model_tasks(self, workdir):
        """The task text of every request the stand-in models answered in the last run."""
        with open(os.path.join(workdir, "sim", "models.jsonl"), encoding="utf-8") as f:
            return [json.loads(line).get("task", "") for line in f]

    def assertReport(self, run, expected):
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        self.assertRegex(run.stdout, r"^推荐结果: ")
        self.assertIsNotNone(REPORT.fullmatch(run.stdout), run.stdout)
        items = ranked(run.stdout)
        self.assertEqual([(rank, name, details) for rank, name, _, details in items], expected)
        scores = [score for _, _, score, _ in items]
        self.assertEqual(scores, sorted(scores, reverse=True))

    def test_shopping_run_then_a_second_run_served_from_the_cache(self):
        workdir = os.path.join(self.dir, "work")
        first = self.demo(workdir)
        self.assertReport(first, [(1, PLAIN, True), (2, GREEK, True), (3, KASHI, True)])
        for excluded in (STRAWBERRY, HONEY):
            self.assertNotIn(excluded, first.stdout)
        self.assertIn("配料：生牛乳、乳酸菌\n", first.stdout)  # from the gallery's 产品信息 page
        self.assertIn("评价数 2.3万+ 好评率 98%\n", first.stdout)  # from the product page

        err = first.stderr
        self.assertTrue(err.startswith("【模拟演示】"), err[:300])
        self.assertEqual(err.count("\n", 0, err.index("Basketeer - 智能购物助手\n")), 1)  # one line before
        self.assertIn("Using a real phone", err.splitlines()[0])
        positions = [err.find(section) for section in SECTIONS]
        self.assertNotIn(-1, positions, err[-3000:])
        self.assertEqual(positions, sorted(positions))
        self.assertIn("✓ 找到 5 个商品\n", err)
        filtered_out = err[err.index("在搜索结果列表被筛掉的商品:\n"):err.index("初筛获取到 3 个符合偏好的商品\n")]
        for excluded in (STRAWBERRY, HONEY):
            self.assertIn("  • " + excluded + "\n", filtered_out)
        for i, name in enumerate((GREEK, PLAIN, KASHI), 1):
            self.assertIn("[%d/3] %s\n →进入商品信息页面\n" % (i, name), err)
        self.assertNotIn("⚠", err)
        self.assertTrue(any("1.请点击" in task for task in self.model_tasks(workdir)))
        # Both stand-ins report tokens; the pages stay, and the console ends with where they are.
        self.assertRegex(err, r"\nToken 用量：分析决策模型 输入 \d+，输出 \d+；视觉模型 输入 \d+，输出 \d+\n")
        out = os.path.join(self.dir, "out")
        pages = [("推荐报告", "report.html"), ("购物运行过程", "report-run.html"), ("全部运行", "traces/index.html")]
        self.assertTrue(err.endswith("\n演示留下的页面（用浏览器打开）:\n" + "".join(
            "  %s: file://%s\n" % (label, os.path.join(out, page)) for label, page in pages)), err[-600:])
        with open(os.path.join(out, "report-run.html"), encoding="utf-8") as f:
            run_page = f.read()
        self.assertIn("按“无糖”规则：列表信息含“风味”", run_page, "the dropped products with the rule applied")
        self.assertIn('<div class="timebar"', run_page)
        traces = [p for p in os.listdir(os.path.join(out, "traces")) if p != "index.html"]
        self.assertEqual(len(traces), 3 + 3 * 5, "three search tasks, five per product")

        second = self.demo(workdir)
        self.assertEqual(second.returncode, 0, second.stderr[-3000:])
        self.assertEqual(len(os.listdir(os.path.join(out, "traces"))), 3 + 1, "the pages of this run only")
        self.assertEqual(second.stdout, first.stdout)
        for i, name in enumerate((GREEK, PLAIN, KASHI), 1):
            self.assertIn("[%d/3] %s\n ✓ 使用缓存\n" % (i, name), second.stderr)
        self.assertNotIn("→进入商品信息页面", second.stderr)
        self.assertFalse([task for task in self.model_tasks(workdir) if "1.请点击" in task])

    def test_a_product_page_that_never_opens_is_recovered_from(self):
        workdir = os.path.join(self.dir, "work")
        run = self.demo(workdir, "--break-product", PLAIN, "--max-steps", "8")
        # The broken product is still evaluated, without details, below the others.
        self.assertReport(run, [(1, GREEK, True), (2, KASHI, True), (3, PLAIN, False)])
        err = run.stderr
        visit = err[err.index("[2/3] " + PLAIN):err.index("[3/3] " + KASHI)]
        self.assertIn(" →进入商品信息页面\n", visit)
        self.assertIn("=== MAX STEPS REACHED ===", visit)
        self.assertIn(" ⚠ 尝试恢复到搜索结果列表页面\n", visit)
        self.assertNotIn(" 获取商品价格、商品评价等信息\n", visit)
        self.assertEqual(err.count("⚠ 尝试恢复"), 1)
        with open(os.path.join(workdir, "cache", "product_info.json"), encoding="utf-8") as f:
            cached = f.read()
        self.assertIn(GREEK, cached)
        self.assertNotIn(PLAIN, cached)

    def test_the_stand_in_follows_the_preferences_and_names_its_rule(self):
        run = self.demo(os.path.join(self.dir, "work"), "-s", "牛奶", "-p", "低脂", "--no-output")
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        items = ranked(run.stdout)
        self.assertIn("低脂", items[0][1], run.stdout)
        self.assertIn("按“低脂”规则", run.stdout)
        self.assertNotIn("全脂", run.stdout, "dropped at filtering")
        self.assertIn("原因: 按“低脂”规则：列表信息含“全脂”，与偏好直接冲突\n", run.stderr)
        self.assertNotIn("演示留下的页面", run.stderr)

    def test_an_interrupt_stops_everything_and_removes_the_folder(self):
        tmp = os.path.join(self.dir, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, TMPDIR=tmp, PYTHONDONTWRITEBYTECODE="1")
        demo = subprocess.Popen([sys.executable, DEMO, "--build-dir", BUILD_DIR, "--no-output"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: demo.poll() is None and os.killpg(demo.pid, signal.SIGKILL))
        port = None
        deadline = time.monotonic() + 60
        while port is None and time.monotonic() < deadline and demo.poll() is None:
            for folder in os.listdir(tmp):
                try:
                    with open(os.path.join(tmp, folder, "sim", "models.port")) as f:
                        port = int(f.read())
                except (OSError, ValueError):
                    pass
            time.sleep(0.1)
        self.assertIsNotNone(port)
        time.sleep(3)  # into the first agent task

        demo.send_signal(signal.SIGINT)  # demo.py passes it on to basketeer
        out, err = demo.communicate(timeout=60)
        self.assertEqual(demo.returncode, 130, err.decode("utf-8", "replace")[-2000:])
        self.assertEqual(out, b"")
        self.assertEqual([name for name in os.listdir(tmp) if name.startswith("basketeer-demo-")], [])
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()


if __name__ == "__main__":
    unittest.main()
