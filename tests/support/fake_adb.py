#!/usr/bin/env -S python3 -S
"""Stand-in `adb` for the tests: behaves like one attached phone, or on request like adb facing no
phone, several, an unauthorized or wedged one (Python 3 standard library only). The phone itself is
phone_sim.py's, the same one that adb_device.py serves to the real adb client; this stand-in stays
for what that protocol cannot express: a call that hangs, a child left holding the output, a chosen
refusal.

Install it first on PATH under the name `adb` (a symlink named adb pointing here is enough), and
name a folder in the environment variable FAKE_ADB_STATE. Everything lives in that folder:

    state.json    the phone's state (see phone_sim.py for its keys; created when missing)
    calls.jsonl   one JSON line per call: the argument list as given (without the program name)
    device/       the phone's files; "/sdcard/screenshot.png" is device/sdcard/screenshot.png

`shell` joins its arguments with spaces into one command line, and the phone's shell splits that
line again as sh would, exactly as real adb and a phone do: an argument that does not survive the
joining (an empty one, one with spaces or quotes left bare) reaches the phone changed.

Attached devices and their choice, as adb 1.0.41 words its refusals (on standard error, exit
status 1; `pull` says "adb: error: failed to get feature set: " where `shell` says "adb: "):
    "devices": null             null: one phone that answers to any serial (-s or ANDROID_SERIAL).
                                A list of [serial, state] ("device", "unauthorized", "offline"):
                                `-s SERIAL`, else ANDROID_SERIAL, picks one ("device 'X' not
                                found"); without either exactly one must be attached ("no
                                devices/emulators found", "more than one device/emulator"); then
                                "unauthorized" gives adb's hint to accept the prompt on the phone and
                                "offline" gives "device offline". `adb devices` lists them. Every
                                device that answers is the same simulated phone.

A call that never ends (a wedged USB link, a phone that stops answering):
    "hang": null                a shell command ("screencap", "input", "am", ...), a top-level
                                command ("pull", "shell", "devices", ...) or "*" for every call: that
                                call sleeps for ever (ended by SIGTERM or SIGKILL, to it or its group)
    "hang_child": false         true: it first starts a child that holds its standard output open
                                and sleeps for ever too (in the same process group)
The pids of a hanging call (and of its child) are appended to hung.pids, one a line, before it
starts to wait, so that a test can check that nothing is left running.

Top-level commands are dispatched through COMMANDS.
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import phone_sim  # noqa: E402
from phone_sim import Result, device_path, load_state, log_call, save_state  # noqa: E402

# The stand-in's own keys, next to the phone's (see the module comment).
phone_sim.DEFAULT_STATE.update({"devices": None, "hang": None, "hang_child": False})


# ---------------------------------------------------------------- state


def state_dir():
    path = os.environ.get("FAKE_ADB_STATE")
    if not path:
        sys.stderr.write("fake adb: FAKE_ADB_STATE is not set\n")
        sys.exit(2)
    # Only the folder itself is created, never its parents: a call that outlives the test or demo
    # that owned the folder (its agent was killed while it ran) must not bring the folder back.
    try:
        os.mkdir(path)
    except FileExistsError:
        pass
    except FileNotFoundError:
        sys.stderr.write("fake adb: the folder holding %s is gone\n" % path)
        sys.exit(2)
    return path


# ---------------------------------------------------------------- top-level commands


def cmd_shell(state, folder, args):
    if not args:
        return Result("interactive shell not supported\n", 1)
    return phone_sim.run_shell(state, folder, " ".join(args))


def cmd_pull(state, folder, args):
    if len(args) != 2:
        return Result("adb: usage: adb pull REMOTE LOCAL\n", 1)
    source = device_path(folder, args[0])
    if not os.path.isfile(source):
        return Result("adb: error: failed to stat remote object '%s': No such file or directory\n" % args[0], 1)
    # Replace the local file whole: a reader never sees half a picture.
    partial = "%s.%d.part" % (args[1], os.getpid())
    shutil.copyfile(source, partial)
    os.replace(partial, args[1])
    return Result("%s: 1 file pulled.\n" % args[0])


def cmd_devices(state, folder, args):
    devices = state.get("devices")
    if devices is None:
        devices = [["FAKE0001", "device"]]
    return Result("List of devices attached\n" + "".join("%s\t%s\n" % (d[0], d[1]) for d in devices) + "\n")


def cmd_start_server(state, folder, args):
    return Result()


COMMANDS = {
    "shell": cmd_shell,
    "pull": cmd_pull,
    "devices": cmd_devices,
    "start-server": cmd_start_server,
}


# Commands that talk to a device, and how each prefixes adb's refusal when none can be chosen.
DEVICE_ERROR_PREFIX = {
    "shell": "adb: ",
    "pull": "adb: error: failed to get feature set: ",
}

UNAUTHORIZED = ("device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                "Try 'adb kill-server' if that seems wrong.\n"
                "Otherwise check for a confirmation dialog on your device.")


def device_refusal(state, serial):
    """None when a device answers; otherwise why not, in adb's words (see "devices")."""
    devices = state.get("devices")
    if devices is None:
        return None
    serial = serial if serial is not None else (os.environ.get("ANDROID_SERIAL") or None)
    if serial is not None:
        chosen = [d for d in devices if d[0] == serial]
        if not chosen:
            return "device '%s' not found" % serial
        device = chosen[0]
    elif not devices:
        return "no devices/emulators found"
    elif len(devices) > 1:
        return "more than one device/emulator"
    else:
        device = devices[0]
    if device[1] == "device":
        return None
    if device[1] == "unauthorized":
        return UNAUTHORIZED
    return "device %s" % device[1]


def hangs(state, args):
    hang = state.get("hang")
    if not hang:
        return False
    return hang == "*" or hang == args[0] or (args[0] == "shell" and args[1:2] == [hang])


def hang_for_ever(folder, state):
    """Never returns: sleeps until a signal ends it, after noting its pids in hung.pids."""
    pids = [os.getpid()]
    sys.stdout.flush()
    if state.get("hang_child"):
        child = os.fork()
        if child == 0:
            while True:  # holds the inherited standard output and error
                time.sleep(3600)
        pids.append(child)
    with open(os.path.join(folder, "hung.pids"), "a", encoding="utf-8") as f:
        f.write("".join("%d\n" % pid for pid in pids))
    while True:
        time.sleep(3600)


def main(argv):
    folder = state_dir()
    log_call(folder, argv)
    args = list(argv)
    serial = None
    if args[:1] == ["-s"]:
        if len(args) < 2:
            sys.stderr.write("adb: -s requires an argument\n")
            return 1
        serial = args[1]
        args = args[2:]
    if not args:
        sys.stdout.write("Android Debug Bridge version 1.0.41 (fake)\n")
        return 1
    handler = COMMANDS.get(args[0])
    if handler is None:
        sys.stderr.write("adb: unknown command %s\n" % args[0])
        return 1
    state = load_state(folder)
    if args[0] in DEVICE_ERROR_PREFIX:
        refusal = device_refusal(state, serial)
        if refusal is not None:
            sys.stderr.write(DEVICE_ERROR_PREFIX[args[0]] + refusal + "\n")
            return 1
    if hangs(state, args):
        hang_for_ever(folder, state)
    result = handler(state, folder, args[1:])
    save_state(folder, state)
    sys.stdout.buffer.write(result.out.encode("utf-8"))
    sys.stdout.flush()
    sys.stderr.buffer.write(result.err.encode("utf-8"))
    sys.stderr.flush()
    return result.status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
