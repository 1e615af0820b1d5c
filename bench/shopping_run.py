#!/usr/bin/env python3
"""The user's wait, measured (`make bench-run`): a whole simulated shopping run under a latency
profile of a real phone and model service (tests/support/latency.py, "default" unless
STAND_IN_LATENCY names another), on 1, 2 and 3 phones.

Each run is tests/support/demo.py with the built programs: the real adb client, a private adb
server and simulated devices, the stand-in models, the search word 低温酸奶 whose six candidates
pass the "无糖" filter, a fresh folder (no cache). It prints the wall time of each stage, taken from
the moment each section header reached basketeer's console, and the agent steps summed over all
runs of tapwright, from their traces: screenshot, model, action (adb), the settle sleeps the agent
takes after each action, and the rest of the step (the agent's own work, process start included);
then the CPU time of basketeer and everything it started.

With --replay, each number of phones runs three times: without replay; a first run with an empty
replay folder (the agent records each task as it finishes, so products 2 to 6 reuse product 1's
paths); and a repeated run on that folder (the same search, a fresh product cache, so every product
is visited again). It prints the model calls, replayed steps and the wait of each against the run
without replay, and whether the reports are identical.

Usage: shopping_run.py [--build-dir DIR] [--phones 1,2,3] [--keep DIR] [--replay]
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEMO = os.path.join(ROOT, "tests", "support", "demo.py")
SEARCH, PREFERENCE = "低温酸奶", "无糖"

# Section headers that open each stage, in order; the closing line ends the last.
STAGES = [
    ("search", "视觉模型【进入搜索页】"),
    ("filter", "分析决策模型【初筛商品"),
    ("details", "视觉模型【深度穿透，获取详细信息】"),
    ("evaluate", "分析决策模型【综合评价与推荐】"),
]
END = "完成，总计"

# The agent's settle sleeps after each action (tapwright/phone/ADBClient.cpp), in milliseconds.
SETTLE_MS = {"Tap": 1000, "Double Tap": 400, "Long Press": 500, "Swipe": 1000, "Back": 1000, "Home": 1000,
             "Launch": 1000, "Type": 200, "Type_Name": 200, "RecordAndSwipe": 1000}


def settle_ms(action):
    if not isinstance(action, dict):
        return 0
    name = action.get("action") or action.get("name") or ""
    if name == "Wait":
        try:
            return int(float(str(action.get("duration", "1")).split()[0]) * 1000)
        except ValueError:
            return 1000
    return SETTLE_MS.get(name, 0)


def run_once(build_dir, phones, workdir, replay_dir=None):
    traces = os.path.join(workdir, "traces")
    usage = os.path.join(workdir, "usage.json")
    command = [sys.executable, DEMO, "--build-dir", build_dir, "--workdir", os.path.join(workdir, "run"),
               "--phones", str(phones), "--latency", os.environ.get("STAND_IN_LATENCY") or "default",
               "--trace-dir", traces, "--usage", usage, "-s", SEARCH, "-p", PREFERENCE]
    if replay_dir:
        command += ["--replay-dir", replay_dir]
    started = time.monotonic()
    marks = {}
    demo = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for raw in demo.stderr:
        line = raw.decode("utf-8", "replace")
        for stage, header in STAGES + [("end", END)]:
            if stage not in marks and line.startswith(header):
                marks[stage] = time.monotonic() - started
    report = demo.stdout.read().decode("utf-8", "replace")
    status = demo.wait()
    total = time.monotonic() - started
    if status != 0 or len(marks) != len(STAGES) + 1:
        raise RuntimeError("the run on %d phone(s) failed (status %d); kept in %s" % (phones, status, workdir))

    result = {"phones": phones, "total": total, "report": report, "stages": {}}
    names = [stage for stage, _ in STAGES] + ["end"]
    for stage, following in zip(names, names[1:]):
        result["stages"][stage] = marks[following] - marks[stage]

    parts = dict(screenshot=0.0, model=0.0, action=0.0, sleeps=0.0, own=0.0)
    steps = runs = calls = replayed = fell_back = 0
    for run_file in glob.glob(os.path.join(traces, "*", "run.json")):
        runs += 1
        with open(run_file, encoding="utf-8") as f:
            run = json.load(f)
        spent = 0.0
        for step_file in glob.glob(os.path.join(os.path.dirname(run_file), "step-*.json")):
            with open(step_file, encoding="utf-8") as f:
                step = json.load(f)
            steps += 1
            calls += "reply" in step
            replayed += step.get("source") == "replay"
            # A recording was there and the screen did not match it: the model took over.
            fell_back += step.get("check", {}).get("matched") is False
            timings = step.get("timings_ms", {})
            sleep = settle_ms(step.get("action")) / 1000.0
            parts["screenshot"] += timings.get("screenshot", 0) / 1000.0
            parts["model"] += timings.get("model", 0) / 1000.0
            action = timings.get("action", 0) / 1000.0
            parts["sleeps"] += min(sleep, action)
            parts["action"] += max(action - sleep, 0.0)
            spent += sum(timings.get(k, 0) for k in ("screenshot", "model", "action")) / 1000.0
        parts["own"] += max(run.get("duration_ms", 0) / 1000.0 - spent, 0.0)
    with open(usage, encoding="utf-8") as f:
        cpu = json.load(f)
    result.update(parts=parts, steps=steps, runs=runs, cpu=cpu["user"] + cpu["system"], calls=calls,
                  replayed=replayed, fell_back=fell_back)
    return result


def print_replay_table(results):
    """results: (phones, kind, result) in the order run; each kind against the run without replay."""
    print("\nReplay against the run without it (model calls counted from the traces)")
    print("%-7s %-9s %6s %7s %8s %9s %8s %7s %6s %s" % ("phones", "run", "steps", "calls", "x calls", "replayed",
                                                         "fell back", "wait s", "x wait", "report"))
    base = {}
    for phones, kind, r in results:
        if kind == "none":
            base[phones] = r
        b = base[phones]
        print("%-7d %-9s %6d %7d %7.0f%% %9d %8d %7.1f %5.2fx %s" % (
            phones, kind, r["steps"], r["calls"], 100.0 * r["calls"] / max(b["calls"], 1), r["replayed"],
            r["fell_back"], r["total"], r["total"] / b["total"], "identical" if r["report"] == b["report"] else
            "DIFFERENT"))
    print("\nfell back: steps where a recording was compared and the screen did not match it.")


def print_table(results):
    base = results[0]["total"]
    print("\nWall time per stage (s) and against one phone")
    print("%-7s %8s %8s %8s %8s %8s %8s %7s" % ("phones", "total", "search", "filter", "details", "evaluate",
                                               "x 1", "tasks"))
    for r in results:
        s = r["stages"]
        print("%-7d %8.1f %8.1f %8.1f %8.1f %8.1f %7.2fx %7d" % (r["phones"], r["total"], s["search"], s["filter"],
                                                                s["details"], s["evaluate"], r["total"] / base,
                                                                r["runs"]))
    print("\nAgent steps, summed over every phone (s; the phones work at the same time)")
    print("%-7s %6s %11s %8s %8s %8s %8s %10s" % ("phones", "steps", "screenshot", "model", "action", "sleeps",
                                                  "own", "CPU"))
    for r in results:
        p = r["parts"]
        print("%-7d %6d %11.1f %8.1f %8.1f %8.1f %8.1f %10.2f" % (r["phones"], r["steps"], p["screenshot"],
                                                                  p["model"], p["action"], p["sleeps"], p["own"],
                                                                  r["cpu"]))
    print("\nown: the rest of each agent run (process start, conversation, parsing, trace); CPU: basketeer,"
          " tapwright and the adb clients together.")
    same = all(r["report"] == results[0]["report"] for r in results)
    print("The reports are %s." % ("identical" if same else "NOT identical"))


def main(argv):
    parser = argparse.ArgumentParser(description="A whole simulated shopping run on 1, 2 and 3 phones")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--phones", default="1,2,3")
    parser.add_argument("--keep", help="keep each run's folder under this one")
    parser.add_argument("--replay", action="store_true",
                        help="compare runs without replay, a first run that records, and a repeated run")
    args = parser.parse_args(argv)
    build_dir = os.path.abspath(args.build_dir)
    if args.replay:
        return replay_runs(build_dir, [int(n) for n in args.phones.split(",")], args.keep)
    results = []
    for phones in [int(n) for n in args.phones.split(",")]:
        workdir = tempfile.mkdtemp(prefix="bench-run-%d-" % phones, dir=args.keep)
        sys.stderr.write("bench-run: %d phone(s) ...\n" % phones)
        try:
            results.append(run_once(build_dir, phones, workdir))
        finally:
            if not args.keep:
                shutil.rmtree(workdir, ignore_errors=True)
        sys.stderr.write("bench-run: %d phone(s): %.1f s\n" % (phones, results[-1]["total"]))
    print_table(results)
    return 0


def replay_runs(build_dir, phone_counts, keep):
    results = []
    for phones in phone_counts:
        workdir = tempfile.mkdtemp(prefix="bench-replay-%d-" % phones, dir=keep)
        replay_dir = os.path.join(workdir, "replay")
        try:
            for kind in ("none", "first", "repeated"):
                sys.stderr.write("bench-run: %d phone(s), replay %s ...\n" % (phones, kind))
                result = run_once(build_dir, phones, os.path.join(workdir, kind),
                                  None if kind == "none" else replay_dir)
                results.append((phones, kind, result))
                sys.stderr.write("bench-run: %d phone(s), replay %s: %.1f s, %d model calls\n"
                                 % (phones, kind, result["total"], result["calls"]))
        finally:
            if not keep:
                shutil.rmtree(workdir, ignore_errors=True)
    print_replay_table(results)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
