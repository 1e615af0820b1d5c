#!/usr/bin/env python3
"""Makes the README's pictures from a demo run: the report page and the page of one agent task.

Runs tests/support/demo.py (the built programs, the simulated phone, the stand-in models) into a
temporary folder, then has headless Chromium take a screenshot of each page. Chromium starts with a
fresh profile and without any of its background traffic; the pages fetch nothing.

Usage: scripts/readme_pictures.py [--build-dir DIR] [--out DIR]   (default: build/, docs/)
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from browser_check import find_browser  # noqa: E402

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars"]
# The run page shown: a product visit with several steps, a swipe and a tap drawn on its screenshots.
RUN_PAGE_STAGE = "获取商品价格、商品评价等信息"


def screenshot(chromium, page, picture, width, height):
    profile = tempfile.mkdtemp(prefix="readme_pictures_")
    try:
        subprocess.run([chromium] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile,
                                                      "--window-size=%d,%d" % (width, height),
                                                      "--screenshot=" + picture,
                                                      "file://" + urllib.parse.quote(page)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120, check=True)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def run_page(traces):
    for folder in sorted(os.listdir(traces)):
        path = os.path.join(traces, folder, "run.json")
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            label = (json.load(f).get("group") or {}).get("label", "")
        if label.endswith(RUN_PAGE_STAGE):
            return os.path.join(traces, folder, "index.html")
    raise SystemExit("readme_pictures: the demo left no run page of %s" % RUN_PAGE_STAGE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    found = find_browser()
    if not found:
        raise SystemExit("readme_pictures: Chromium is not installed (scripts/setup installs it)")
    chromium = found[0]
    work = tempfile.mkdtemp(prefix="readme_demo_")
    try:
        output = os.path.join(work, "pages")
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "support", "demo.py"), "--build-dir",
                        args.build_dir, "--output", output], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600, check=True)
        os.makedirs(args.out, exist_ok=True)
        screenshot(chromium, os.path.join(output, "report.html"), os.path.join(args.out, "report.png"), 900, 1100)
        screenshot(chromium, run_page(os.path.join(output, "traces")), os.path.join(args.out, "run-page.png"),
                   900, 1100)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(os.path.join(args.out, "report.png"))
    print(os.path.join(args.out, "run-page.png"))


if __name__ == "__main__":
    main()
