"""Black-box tests of what a tapwright run leaves, and where it writes, on a shared machine: the
trace is private whatever the umask; /dev/stdout and /dev/stderr are written through, not replaced;
a named pipe nobody reads neither holds the run nor makes it deaf to signals; a file read back that
claims to be huge is refused by its size; the terminal closing or Ctrl-\\ ends a run as SIGTERM does."""

import glob
import json
import os
import signal
import stat
import subprocess
import time
import unittest

from test_tapwright_phone_faults import FaultTestCase, answer, finish, finished  # noqa: E402


class RunSafetyTest(FaultTestCase):
    prefix = "tapwright_safety_"

    def setUp(self):
        super().setUp()
        self.traces = os.path.join(self.cwd, "traces")

    def start(self, replies, signal_ready=False, **kwargs):
        return subprocess.Popen(self.command(replies, {"PHONE_AGENT_TRACE_DIR": self.traces}), cwd=self.cwd,
                                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **kwargs)

    def run_folder(self):
        folders = [path for path in glob.glob(os.path.join(self.traces, "*")) if os.path.isdir(path)]
        self.assertEqual(len(folders), 1, folders)
        return folders[0]

    def run_outcome(self):
        with open(os.path.join(self.run_folder(), "run.json"), encoding="utf-8") as f:
            return json.load(f)["outcome"]

    def test_hangup_and_quit_end_the_run_as_terminate_does(self):
        for signal_number, status in ((signal.SIGHUP, 129), (signal.SIGQUIT, 131)):
            with self.subTest(signal.Signals(signal_number).name):
                for file in ("calls.jsonl", "hung.pids"):
                    if os.path.exists(os.path.join(self.phone, file)):
                        os.remove(os.path.join(self.phone, file))
                if os.path.isdir(self.traces):
                    subprocess.run(["rm", "-rf", self.traces], check=True)
                self.phone_state(hang="pull", hang_child=True)
                process = self.start([finish()])
                try:
                    deadline = time.monotonic() + 60
                    while len(self.hung_pids()) < 2 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(len(self.hung_pids()), 2, "the pull hangs")
                    process.send_signal(signal_number)
                    stdout, stderr = process.communicate(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual((process.returncode, stdout, stderr), (status, b"", b""))
                self.assertNothingLeft()
                self.assertEqual(self.run_outcome(), "interrupted")

    def test_the_trace_is_private_whatever_the_umask(self):
        process = self.start([answer("Tap", element=[500, 500]), finish()], preexec_fn=lambda: os.umask(0o022))
        _, stderr = process.communicate(timeout=240)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertNotIn(b"Trace error", stderr)
        for folder, _, files in os.walk(self.traces):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
            for name in files:
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode), 0o600, name)
        self.assertIn("step-001.png", os.listdir(self.run_folder()))

    def test_standard_streams_named_as_files_are_written_through(self):
        # The links /dev/stdout -> /proc/self/fd/1 lead to the files the output goes to: the text
        # belongs there, after what the run printed, and the links stay.
        out, err = os.path.join(self.dir, "out.txt"), os.path.join(self.dir, "err.txt")
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            status = subprocess.run(self.command([answer("Record", message="页面"), finish("好了")], record="/dev/stderr",
                                                 finish_file="/dev/stdout"),
                                    cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=stderr, timeout=240).returncode
        with open(out, encoding="utf-8") as f:
            printed = f.read()
        with open(err, encoding="utf-8") as f:
            console = f.read()
        self.assertEqual(status, 0, console)
        self.assertEqual(printed, "好了")
        self.assertEqual(console, "【执行】记录: 页面\n\n页面\n" + finished("好了"))
        self.assertTrue(os.path.islink("/dev/stdout") and os.path.islink("/dev/stderr"))

    def fifo_with_a_reader_that_never_reads(self):
        os.makedirs(self.traces)
        fifo = os.path.join(self.traces, "index.html")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, writer)
        try:
            while True:
                os.write(writer, b"x" * 4096)  # full, so that no page fits whatever its size
        except BlockingIOError:
            pass
        return fifo

    def test_a_pipe_nobody_reads_at_the_trace_page_does_not_hold_the_run(self):
        fifo = self.fifo_with_a_reader_that_never_reads()
        process = self.start([finish()])
        _, stderr = process.communicate(timeout=240)
        stderr = stderr.decode("utf-8", errors="replace")
        self.assertEqual(process.returncode, 0, stderr)
        self.assertIn(finished() + "Trace error: could not write the trace file %s: timed out: nobody took the data\n"
                      % fifo, stderr)
        self.assertEqual(self.run_outcome(), "finished")

    def test_a_pipe_nobody_reads_at_the_trace_page_does_not_deafen_the_run(self):
        self.fifo_with_a_reader_that_never_reads()
        process = self.start([finish()])
        try:
            time.sleep(1)  # early or late, the signal must end the run
            process.send_signal(signal.SIGTERM)
            process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 143)
        self.assertNothingLeft()

    def test_a_huge_run_file_of_an_earlier_run_is_named_and_passed_over(self):
        earlier = os.path.join(self.traces, "20200101-000000-1")
        os.makedirs(earlier)
        run_file = os.path.join(earlier, "run.json")
        with open(run_file, "wb") as f:
            f.truncate(100 << 30)  # 100 GiB on paper, nothing on disk
        process = self.start([finish()])
        _, stderr = process.communicate(timeout=240)
        stderr = stderr.decode("utf-8", errors="replace")
        self.assertEqual(process.returncode, 0, stderr)
        self.assertTrue(stderr.endswith(
            finished() + "Trace error: could not read the trace file %s: too large (more than 67108864 bytes)\n"
            % run_file), stderr)


if __name__ == "__main__":
    unittest.main()
