"""Opens local pages in headless Chromium and reports what a reader would get: how many images
there are and how many of them loaded, how many step rows (class "step"), run rows (class "run"),
report items (class "item"), shopping-run stages, products and tasks ("stage", "product", "task"),
groups of runs ("group", and the tallest one's height in pixels), the links the page has (and their
hrefs), the step thumbnails, the time bar's segments, the heading and the text a reader sees (folded
parts left out), whether any script element made it into the page, and whether the page is wider
than the window. Drives the browser through ChromeDriver's WebDriver HTTP API with the standard library
only; nothing is fetched from the network.

    with Browser() as browser:
        found = browser.check(path, width=390, height=844)
    check_page(path)  # the same with a browser of its own

Browser() raises BrowserMissing when Chromium or ChromeDriver is not installed (scripts/setup
installs both); tests skip then. CHROMIUM and CHROMEDRIVER name other binaries."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

CHROMIUM_CANDIDATES = ["/usr/bin/chromium", "chromium", "chromium-browser",
                       "/Applications/Chromium.app/Contents/MacOS/Chromium"]
CHROMEDRIVER_CANDIDATES = ["/usr/bin/chromedriver", "chromedriver"]

# Counted inside the page once its images have settled.
FIGURES = """
const images = Array.from(document.images);
return {
  images: images.length,
  loaded: images.filter(i => i.complete && i.naturalWidth > 0).length,
  pending: images.filter(i => !i.complete).length,
  steps: document.querySelectorAll('.step').length,
  runs: document.querySelectorAll('.run').length,
  items: document.querySelectorAll('.item').length,
  stages: document.querySelectorAll('.stage').length,
  products: document.querySelectorAll('.product').length,
  tasks: document.querySelectorAll('.task').length,
  groups: document.querySelectorAll('.group').length,
  groupHeight: Math.max(0, ...Array.from(document.querySelectorAll('.group'), g => g.getBoundingClientRect().height)),
  links: document.links.length,
  hrefs: Array.from(document.links, a => a.getAttribute('href')),
  thumbs: document.querySelectorAll('.thumb').length,
  timebar: document.querySelectorAll('.timebar span').length,
  heading: (document.querySelector('h1') || {innerText: ''}).innerText,
  text: document.body.innerText,
  scripts: document.scripts.length,
  title: document.title,
  scrollWidth: document.documentElement.scrollWidth,
  innerWidth: window.innerWidth,
};
"""


class BrowserMissing(Exception):
    pass


def _find(candidates, variable):
    named = os.environ.get(variable)
    for candidate in ([named] if named else []) + candidates:
        path = candidate if os.path.isabs(candidate) else shutil.which(candidate)
        if path and os.access(path, os.X_OK):
            return path
    return None


def find_browser():
    """(chromium, chromedriver) paths, or None when either is missing."""
    chromium = _find(CHROMIUM_CANDIDATES, "CHROMIUM")
    driver = _find(CHROMEDRIVER_CANDIDATES, "CHROMEDRIVER")
    return (chromium, driver) if chromium and driver else None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """One headless Chromium session; close() (or leaving the with block) ends it and its driver."""

    def __init__(self, timeout=60):
        found = find_browser()
        if not found:
            raise BrowserMissing("Chromium or ChromeDriver is not installed (scripts/setup installs them)")
        chromium, driver = found
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="browser_check_")
        self.port = _free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        # Loopback only: a proxy from the environment must not see these requests.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.session = None
        self.driver = None
        try:
            self.driver = subprocess.Popen([driver, "--port=%d" % self.port],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            self._wait_until_ready()
            options = {
                "binary": chromium,
                "args": ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", "--user-data-dir=" + self.profile],
            }
            value = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
                "browserName": "chrome", "goog:chromeOptions": options}}})
            self.session = value["sessionId"]
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with self.opener.open(request, timeout=self.timeout) as response:
                reply = json.loads(response.read().decode() or "{}")
        except urllib.error.HTTPError as error:
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, error.read().decode(errors="replace")))
        return reply.get("value")

    def _wait_until_ready(self):
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.driver.poll() is not None:
                raise RuntimeError("chromedriver exited with status %d" % self.driver.returncode)
            try:
                if (self._call("GET", "/status") or {}).get("ready"):
                    return
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        raise RuntimeError("chromedriver did not start within %d s" % self.timeout)

    def _session(self, path):
        return "/session/%s%s" % (self.session, path)

    def check(self, path, width=1280, height=900):
        """Opens the file at `path` in a window of the given size and counts what it shows."""
        self._call("POST", self._session("/window/rect"), {"width": width, "height": height})
        url = "file://" + urllib.parse.quote(os.path.abspath(path))
        self._call("POST", self._session("/url"), {"url": url})
        deadline = time.monotonic() + self.timeout
        while True:
            figures = self._call("POST", self._session("/execute/sync"), {"script": FIGURES, "args": []})
            if figures["pending"] == 0 or time.monotonic() > deadline:
                return figures
            time.sleep(0.1)

    def close(self):
        if self.session:
            try:
                self._call("DELETE", self._session(""))
            except (OSError, RuntimeError):
                pass
            self.session = None
        if self.driver and self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def check_page(path, width=1280, height=900):
    """{"images", "loaded", "steps", "runs", "items", "links", "scripts", "title", "scrollWidth", "innerWidth", ...}
    of the page at `path`, with a browser started for this one look."""
    with Browser() as browser:
        return browser.check(path, width, height)


if __name__ == "__main__":
    import sys
    for page in sys.argv[1:]:
        print(page, json.dumps(check_page(page), sort_keys=True))
