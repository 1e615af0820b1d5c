#!/usr/bin/env python3
"""Simulated Android devices that the real adb client talks to over the ADB protocol, on 127.0.0.1
(Python 3 standard library only). Each device is phone_sim.py's phone, the same one the argument-
level stand-in fake_adb.py drives, with its state in a folder of its own (see phone_sim.py).

A device listens on its own port; the adb server reaches it with `adb connect 127.0.0.1:PORT`, so
its serial is "127.0.0.1:PORT". It speaks the transport protocol as adbd does: the connection
handshake (CNXN, answered at once: no AUTH), then streams (OPEN, OKAY, WRTE, CLSE) for
    shell:CMD             the old shell protocol: the output as it comes, no exit status (the client
                          exits 0 whatever the command did), standard error mixed in
    shell,v2,...:CMD      shell v2, only on a device that advertises it: packets of standard output
                          (id 1), standard error (id 2) and the exit status (id 3)
    exec:CMD              the output alone, raw
    sync:                 STAT, STA2/LST2 (answered although not advertised), RECV, LIST and QUIT
Which shell protocol the client uses follows from the features in the device's CNXN banner. The
command line that a shell receives is split into words as the phone's sh would (phone_sim).

What each device received is appended to its folder:
    services.jsonl    every service opened, as the client sent it (the joined command line included)
    calls.jsonl       the same in the form fake_adb.py logs: ["shell", word, ...] with the words as
                      the phone's shell split them, ["exec", word, ...], ["pull", path] per RECV

The module also runs a private adb server (`AdbServer`), on a port of its own and never 5037, so
that tests and the demo neither use nor disturb a developer's own server and phones.

Command line (for trying a device by hand): adb_device.py [--old] FOLDER...; prints each serial,
serves until interrupted.
"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from collections import deque

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import phone_sim  # noqa: E402

A_CNXN = 0x4E584E43
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257
A_VERSION = 0x01000001  # no checksums needed from this version on
MAX_DATA = 256 * 1024
HEADER = struct.Struct("<6I")

SHELL_STDOUT, SHELL_STDERR, SHELL_EXIT = 1, 2, 3
SYNC_CHUNK = 64 * 1024


class Closed(Exception):
    """The other end went away."""


class Device:
    """One simulated phone on its own port. `shell_v2` chooses the shell protocol it advertises."""

    def __init__(self, folder, shell_v2=True, product="simphone"):
        self.folder = folder
        self.shell_v2 = shell_v2
        self.product = product
        self.lock = threading.Lock()  # one command at a time changes the state
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.serial = "127.0.0.1:%d" % self.port
        self.stopping = threading.Event()
        self.connections = []
        self.thread = None
        os.makedirs(folder, exist_ok=True)

    def banner(self):
        features = "shell_v2,cmd" if self.shell_v2 else ""
        return ("device::ro.product.name={0};ro.product.model={0};ro.product.device={0};features={1}"
                .format(self.product, features)).encode("ascii")

    def start(self):
        self.thread = threading.Thread(target=self.serve, name="adb-device-%d" % self.port, daemon=True)
        self.thread.start()
        return self

    def serve(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            sock.settimeout(None)
            connection = Connection(self, sock)
            self.connections.append(connection)
            threading.Thread(target=connection.run, daemon=True).start()

    def stop(self):
        self.stopping.set()
        if self.thread is not None:
            self.thread.join(5)
        self.listener.close()
        for connection in self.connections:
            connection.close()

    # What the device received, and the phone behind it.

    def log(self, name, entry):
        os.makedirs(self.folder, exist_ok=True)  # a test may have wiped the phone between runs
        with open(os.path.join(self.folder, name), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def run(self, kind, line):
        """Runs a command line on the phone; returns its phone_sim.Result."""
        with self.lock:
            words = phone_sim.split_command(line)
            self.log("calls.jsonl", [kind] + (words if words is not None else [line]))
            state = phone_sim.load_state(self.folder)
            result = phone_sim.run_shell(state, self.folder, line)
            phone_sim.save_state(self.folder, state)
            return result

    def note_pull(self, path):
        with self.lock:
            self.log("calls.jsonl", ["pull", path])


class Stream:
    def __init__(self, local, remote, kind):
        self.local = local
        self.remote = remote
        self.kind = kind
        self.inbox = b""


class Connection:
    """One transport connection from the adb server; every stream on it is served in its thread."""

    def __init__(self, device, sock):
        self.device = device
        self.sock = sock
        self.streams = {}
        self.next_id = 1
        self.pending = deque()  # messages that arrived while a write waited for its OKAY
        self.max_data = 4096

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # Messages.

    def read_exact(self, size):
        data = b""
        while len(data) < size:
            piece = self.sock.recv(size - len(data))
            if not piece:
                raise Closed()
            data += piece
        return data

    def read_message(self):
        command, arg0, arg1, length, _, magic = HEADER.unpack(self.read_exact(HEADER.size))
        if magic != command ^ 0xFFFFFFFF:
            raise Closed()
        return command, arg0, arg1, self.read_exact(length) if length else b""

    def send(self, command, arg0, arg1, data=b""):
        header = HEADER.pack(command, arg0, arg1, len(data), sum(data) & 0xFFFFFFFF, command ^ 0xFFFFFFFF)
        self.sock.sendall(header + data)

    def run(self):
        try:
            while True:
                self.handle(self.pending.popleft() if self.pending else self.read_message())
        except (Closed, OSError):
            pass
        finally:
            self.close()

    def handle(self, message):
        command, arg0, arg1, data = message
        if command == A_CNXN:
            self.max_data = max(min(arg1, MAX_DATA), 1024)
            self.send(A_CNXN, A_VERSION, MAX_DATA, self.device.banner())
        elif command == A_OPEN:
            self.open(arg0, data.rstrip(b"\0").decode("utf-8", errors="replace"))
        elif command == A_WRTE:
            stream = self.streams.get(arg1)
            if stream is None:
                return
            self.send(A_OKAY, stream.local, stream.remote)
            stream.inbox += data
            if stream.kind == "sync":
                self.serve_sync(stream)
            else:
                stream.inbox = b""  # what a shell's standard input brings is not read
        elif command == A_CLSE:
            self.streams.pop(arg1, None)

    def write(self, stream, data):
        """Sends data on a stream, one WRTE at a time, each after the OKAY of the one before."""
        for start in range(0, len(data), self.max_data):
            self.send(A_WRTE, stream.local, stream.remote, data[start:start + self.max_data])
            while True:
                message = self.read_message()
                command, _, arg1, _ = message
                if command == A_OKAY and arg1 == stream.local:
                    break
                if command == A_CLSE and arg1 == stream.local:
                    self.streams.pop(stream.local, None)
                    return False
                self.pending.append(message)
        return True

    def finish(self, stream):
        if self.streams.pop(stream.local, None) is not None:
            self.send(A_CLSE, stream.local, stream.remote)

    # Services.

    def open(self, remote, service):
        self.device.log("services.jsonl", service)
        kind, _, command = service.partition(":")
        options = kind.split(",")
        if options[0] not in ("shell", "exec", "sync") or (options[0] == "shell" and "v2" in options
                                                             and not self.device.shell_v2):
            self.send(A_CLSE, 0, remote)  # a service this device does not offer
            return
        stream = Stream(self.next_id, remote, "shell_v2" if "v2" in options else options[0])
        self.next_id += 1
        self.streams[stream.local] = stream
        self.send(A_OKAY, stream.local, remote)
        if stream.kind == "sync":
            return
        result = self.device.run(options[0], command)
        out, err = result.out.encode("utf-8"), result.err.encode("utf-8")
        if stream.kind == "shell_v2":
            data = (shell_packet(SHELL_STDOUT, out) + shell_packet(SHELL_STDERR, err)
                    + shell_packet(SHELL_EXIT, bytes([result.status & 0xFF])))
        elif stream.kind == "exec":
            data = out
        else:
            data = out + err
        if self.write(stream, data):
            self.finish(stream)

    def serve_sync(self, stream):
        while len(stream.inbox) >= 8:
            request, length = struct.unpack("<4sI", stream.inbox[:8])
            if len(stream.inbox) < 8 + length:
                return
            path = stream.inbox[8:8 + length].decode("utf-8", errors="replace")
            stream.inbox = stream.inbox[8 + length:]
            self.device.log("services.jsonl", "sync %s %s" % (request.decode("ascii", "replace"), path))
            if request == b"QUIT":
                self.finish(stream)
                return
            reply = self.sync_reply(request, path)
            if reply is None or not self.write(stream, reply):
                self.finish(stream)
                return

    def sync_reply(self, request, path):
        local = phone_sim.device_path(self.device.folder, path)
        try:
            info = os.stat(local)
        except OSError:
            info = None
        if request == b"STAT":
            if info is None:
                return b"STAT" + bytes(12)
            return b"STAT" + struct.pack("<III", info.st_mode, info.st_size & 0xFFFFFFFF, int(info.st_mtime))
        if request in (b"STA2", b"LST2"):
            if info is None:
                return request + struct.pack("<I", 2) + bytes(64)  # ENOENT
            return request + struct.pack("<IQQIIIIQqqq", 0, 0, info.st_ino, info.st_mode, 1, 0, 0, info.st_size,
                                         int(info.st_atime), int(info.st_mtime), int(info.st_ctime))
        if request == b"LIST":
            entries = b""
            if info is not None and os.path.isdir(local):
                for name in sorted(os.listdir(local)):
                    entry = os.stat(os.path.join(local, name))
                    raw = name.encode("utf-8")
                    entries += b"DENT" + struct.pack("<IIII", entry.st_mode, entry.st_size & 0xFFFFFFFF,
                                                     int(entry.st_mtime), len(raw)) + raw
            return entries + b"DONE" + bytes(16)
        if request == b"RECV":
            self.device.note_pull(path)
            try:
                with open(local, "rb") as f:
                    content = f.read()
            except OSError:
                message = b"No such file or directory"
                return b"FAIL" + struct.pack("<I", len(message)) + message
            reply = b"".join(b"DATA" + struct.pack("<I", len(content[i:i + SYNC_CHUNK])) + content[i:i + SYNC_CHUNK]
                             for i in range(0, len(content), SYNC_CHUNK))
            return reply + b"DONE" + struct.pack("<I", 0)
        message = ("unsupported sync request %s" % request.decode("ascii", "replace")).encode("utf-8")
        return b"FAIL" + struct.pack("<I", len(message)) + message


def shell_packet(kind, data):
    if not data and kind != SHELL_EXIT:
        return b""
    return struct.pack("<BI", kind, len(data)) + data


# ---------------------------------------------------------------- a private adb server


def adb_path():
    return shutil.which("adb")


def free_port():
    """A port nobody listens on now, never adb's default 5037."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        if port != 5037:
            return port


class AdbServer:
    """The real adb server, run in the foreground as a child on a port of its own. `env` is the
    environment for every adb call, and for the programs under test: it carries the port in
    ANDROID_ADB_SERVER_PORT. `log` receives the server's own chatter."""

    def __init__(self, env, log_path, adb=None):
        self.adb_program = adb or adb_path()
        self.port = free_port()
        self.env = dict(env, ANDROID_ADB_SERVER_PORT=str(self.port))
        self.log_path = log_path
        self.process = None

    def adb(self, *args, timeout=30):
        return subprocess.run([self.adb_program, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def start(self):
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen([self.adb_program, "nodaemon", "server"], env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the adb server ended at once (see %s)" % self.log_path)
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the adb server did not start listening on %d" % self.port)

    def connect(self, device, timeout=20):
        """Attaches a simulated device and waits until `adb devices` lists it as a device."""
        self.adb("connect", device.serial)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "%s\tdevice" % device.serial in self.adb("devices").stdout:
                return
            time.sleep(0.05)
        raise RuntimeError("adb never listed %s as a device" % device.serial)

    def stop(self):
        if self.process is None:
            return
        try:
            self.adb("kill-server", timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            self.process.wait()
        self.process = None


def main(argv):
    shell_v2 = "--old" not in argv
    devices = [Device(os.path.abspath(folder), shell_v2=shell_v2).start() for folder in argv if folder != "--old"]
    for device in devices:
        print(device.serial, flush=True)
    try:
        signal.sigwait({signal.SIGINT, signal.SIGTERM})
    except KeyboardInterrupt:
        pass
    for device in devices:
        device.stop()
    return 0


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    sys.exit(main(sys.argv[1:]))
