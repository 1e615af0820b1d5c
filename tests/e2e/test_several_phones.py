"""A shopping run on several simulated phones ([vision] devices), through demo.py: the real
basketeer and tapwright, the real adb client, a private adb server and one simulated device per
phone. The report is the one a single phone gives; each phone opens the products the console says
it visited; a phone that dies hands its product on; Ctrl-C leaves nothing running."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import BUILD_DIR, SUPPORT_DIR  # noqa: E402
import adb_device  # noqa: E402

DEMO = os.path.join(SUPPORT_DIR, "demo.py")
PRODUCTS = ("MM 原味希腊式酸奶 1.5kg", "简爱 裸酸奶 无添加 100g*12", "卡士 007 无蔗糖低温酸奶 120g*8")


class SeveralPhonesTest(unittest.TestCase):
    def setUp(self):
        for program in ("basketeer", "tapwright"):
            if not os.access(os.path.join(BUILD_DIR, program), os.X_OK):
                self.skipTest("%s is not built" % program)
        if adb_device.adb_path() is None:
            self.skipTest("adb is not installed (scripts/setup installs it)")
        self.dir = tempfile.mkdtemp(prefix="phones_e2e_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def demo(self, name, *options):
        workdir = os.path.join(self.dir, name)
        command = [sys.executable, DEMO, "--build-dir", BUILD_DIR, "--workdir", workdir, "--no-output"] + list(options)
        run = subprocess.run(command, capture_output=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                             timeout=300, encoding="utf-8", errors="replace")
        return run, workdir

    def opened(self, workdir, phone):
        """The product pages the phone (1, 2, ...) opened."""
        folder = os.path.join(workdir, "sim", "phone" if phone == 1 else "phone%d" % phone)
        with open(os.path.join(folder, "state.json"), encoding="utf-8") as f:
            return json.load(f)["apps"]["cn.samsclub.app"].get("opened", [])

    def serials(self, workdir):
        with open(os.path.join(workdir, "config.ini"), encoding="utf-8") as f:
            return re.search(r"^devices = (.*)$", f.read(), re.M).group(1).split(", ")

    def visits(self, stderr):
        """{product: serial} from the console's product blocks."""
        return dict(re.findall(r"^\[\d/3\] (.*)\n 手机: (.*)$", stderr, re.M))

    def test_two_and_three_phones_give_one_phones_report(self):
        one, _ = self.demo("one")
        self.assertEqual(one.returncode, 0, one.stderr[-3000:])
        for count in (2, 3):
            with self.subTest(phones=count):
                traces = os.path.join(self.dir, "traces%d" % count)
                run, workdir = self.demo("p%d" % count, "--phones", str(count), "--trace-dir", traces)
                self.assertEqual(run.returncode, 0, run.stderr[-3000:])
                self.assertEqual(run.stdout, one.stdout)
                self.assertNotIn("⚠", run.stderr)
                visits = self.visits(run.stderr)
                self.assertEqual(sorted(visits), sorted(PRODUCTS))
                for number, serial in enumerate(self.serials(workdir), 1):
                    mine = sorted(name for name, phone in visits.items() if phone == serial)
                    self.assertEqual(sorted(self.opened(workdir, number)), mine, serial)
                self.assertEqual(re.findall(r"^进度: 已完成 (\d)/3$", run.stderr, re.M), ["1", "2", "3"])
                self.assertEqual(os.listdir(os.path.join(workdir, "tmp")), [])
                # Every agent run, on every phone, belongs to the one shopping run.
                groups = set()
                for folder in os.listdir(traces):
                    if os.path.isfile(os.path.join(traces, folder, "run.json")):
                        with open(os.path.join(traces, folder, "run.json"), encoding="utf-8") as f:
                            group = json.load(f).get("group", {})
                        groups.add((group.get("id"), group.get("page")))
                self.assertEqual(len(groups), 1, groups)
                self.assertTrue(os.path.isfile(groups.pop()[1]))

    def test_a_phone_that_dies_hands_its_product_on(self):
        one, _ = self.demo("one")
        # Phone 2 takes about seven screenshots to reach the result list, then dies on its first product.
        run, workdir = self.demo("dies", "--phones", "2", "--screencaps-left", "2:9")
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        self.assertEqual(run.stdout, one.stdout)
        second = self.serials(workdir)[1]
        left = re.findall(r"^⚠ 手机 %s 出错，不再使用: (.*)$" % re.escape(second), run.stderr, re.M)
        self.assertEqual(len(left), 1, run.stderr[-3000:])
        self.assertEqual(len(self.opened(workdir, 2)), 1)  # the product it could not finish
        self.assertEqual(sorted(self.opened(workdir, 1)), sorted(PRODUCTS))

    def test_ctrl_c_with_three_phones_busy_leaves_nothing_behind(self):
        workdir = os.path.join(self.dir, "stop")
        # Slow phones and models, so that all three are at work when the signal comes.
        slow = json.dumps({"phone": {"screenshot_bytes": 0}, "model": {"first_token_ms": 400}})
        demo = subprocess.Popen([sys.executable, DEMO, "--build-dir", BUILD_DIR, "--workdir", workdir, "--no-output",
                                 "--phones", "3", "--latency", slow],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.addCleanup(lambda: demo.poll() is None and os.killpg(demo.pid, signal.SIGKILL))
        seen = b""
        while b"\xe6\xb7\xb1\xe5\xba\xa6\xe7\xa9\xbf\xe9\x80\x8f" not in seen:  # 深度穿透: the detail stage
            line = demo.stderr.readline()
            self.assertTrue(line, seen.decode("utf-8", "replace")[-3000:])
            seen += line
        time.sleep(4)
        demo.send_signal(signal.SIGINT)  # demo.py passes it on to basketeer
        out, err = demo.communicate(timeout=60)
        self.assertEqual(demo.returncode, 130, err.decode("utf-8", "replace")[-2000:])
        self.assertEqual(out, b"")
        # Nothing runs on in the run's folder (tapwright and adb run there), and no task file is left.
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc") if os.path.isdir("/proc") else []):
            try:
                if os.readlink("/proc/%s/cwd" % pid).startswith(workdir):
                    left.append(pid)
            except OSError:
                pass
        self.assertEqual(left, [])
        self.assertEqual(os.listdir(os.path.join(workdir, "tmp")), [])
        # All three phones had a product page open.
        self.assertTrue(all(self.opened(workdir, phone) for phone in (1, 2, 3)))


if __name__ == "__main__":
    unittest.main()
