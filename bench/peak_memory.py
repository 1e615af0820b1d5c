#!/usr/bin/env python3
"""Peak memory of a real tapwright run: STEPS taps against the stand-in chat server, with the
stand-in adb handing over a 1080 x 2400 PNG of about 2 MB that does not compress (a band of random
pixels), so that every step carries a screenshot as large as a busy real one.

    python3 bench/peak_memory.py [--tapwright build/tapwright] [--steps 30] [KEY=VALUE ...]

KEY=VALUE lines are added to the run's config.ini (PHONE_AGENT_SCREENSHOT_MAX_SIDE=1280, say).
Prints the peak resident size of the tapwright process itself (VmHWM, read from /proc while it
runs; the adb and server processes are not counted), the requests and the connections they used.
Linux only."""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "tests", "support")
sys.path.insert(0, SUPPORT)
import chat_server  # noqa: E402

TAP = '<answer>{"name": "Tap", "parameters": {"element": [500, 500]}}</answer>'

# Hands over the large picture for every pull; everything else goes to the stand-in adb.
ADB_WRAPPER = """#!/usr/bin/env python3
import os, shutil, sys
args = sys.argv[1:]
if "pull" in args:
    shutil.copyfile(os.environ["BIG_SCREENSHOT"], args[-1])
    sys.exit(0)
os.execv(sys.executable, [sys.executable, "-S", os.environ["FAKE_ADB"]] + args)
"""


def incompressible_png(width=1080, height=2400, noise_rows=(700, 1345)):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rng = random.Random(2024)
    rows = []
    for y in range(height):
        if noise_rows[0] <= y < noise_rows[1]:
            row = rng.randbytes(width * 3)
        elif y < 120 or (y // 180) % 3 == 0:
            row = bytes((33, 150, 243)) * width
        else:
            row = bytes([255 - y // 20]) * (width * 3)
        rows.append(b"\x00" + row)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tapwright", default=os.path.join(HERE, "..", "build", "tapwright"))
    parser.add_argument("--steps", type=int, default=30)
    parser.add_argument("settings", nargs="*", metavar="KEY=VALUE")
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="tapwright_peak_")
    try:
        big = os.path.join(folder, "screen.png")
        with open(big, "wb") as f:
            f.write(incompressible_png())
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        adb = os.path.join(bin_dir, "adb")
        with open(adb, "w") as f:
            f.write(ADB_WRAPPER)
        os.chmod(adb, 0o755)

        log = os.path.join(folder, "requests.jsonl")
        server = chat_server.start({"queues": {"*": [{"content": TAP}]}}, log)
        config = os.path.join(folder, "config.ini")
        with open(config, "w") as f:
            f.write("PHONE_AGENT_BASE_URL=http://127.0.0.1:%d/v1\nPHONE_AGENT_API_KEY=sk-peak\n"
                    "PHONE_AGENT_MAX_STEPS=%d\n" % (server.port, options.steps))
            f.write("".join(setting + "\n" for setting in options.settings))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), BIG_SCREENSHOT=big,
                   FAKE_ADB=os.path.abspath(os.path.join(SUPPORT, "fake_adb.py")),
                   FAKE_ADB_STATE=os.path.join(folder, "phone"), HOME=folder)
        process = subprocess.Popen([os.path.abspath(options.tapwright), "-c", config, "打开设置"], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak = 0
        while process.poll() is None:
            peak = max(peak, peak_kib(process.pid) or 0)
            time.sleep(0.02)
        server.stop()
        requests = chat_server.read_log(log)
        print("screenshot %.2f MB, %d steps: peak %.1f MB, %d requests over %d connection(s)"
              % (os.path.getsize(big) / 1e6, options.steps, peak / 1024, len(requests),
                 len({r["connection"] for r in requests})))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
