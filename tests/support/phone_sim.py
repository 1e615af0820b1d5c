"""The simulated phone that both stand-ins drive: fake_adb.py (an `adb` that takes argument lists)
and adb_device.py (a device that the real adb client reaches over the ADB protocol). Python 3
standard library only.

A phone lives in a folder:

    state.json    the phone's state (created with the defaults below when missing)
    device/       the phone's files; "/sdcard/screenshot.png" is device/sdcard/screenshot.png

State keys (tests write state.json before the run, read it afterwards):
    "screen": [w, h]            size of the PNG that screencap writes (default [1080, 2400])
    "fail_screencap": false     true: screencap writes nothing and fails
    "screencaps_left": null     a number: that many captures succeed, later ones fail
    "screenshot": "png"         what a successful screencap writes (exit status 0 in every case):
                                "png" a picture of the screen (an app that describes its screen
                                is drawn, see screen_drawing.py; otherwise a status bar over a grey
                                page);
                                "one_colour" a black picture (screen off, locked, or a protected
                                window); "empty" no bytes; "truncated" the first 16 bytes of the
                                PNG (its header cannot be read); "truncated_data" the header whole,
                                the image data cut short; "not_png" a JPEG's first bytes
    "front": package            the app in front; "" is the launcher (default "")
    "installed": null | [pkg]   packages that monkey can start; null: any valid package name
    "ime": id                   the input method in use (settings get secure default_input_method);
                                any text, a hostile one such as "com.x/.Y; reboot #" included
    "imes": [id]                the enabled input methods: what `ime set` accepts (others fail
                                with exit status 255, as on a phone) and what `ime list -s` prints;
                                leave out com.android.adbkeyboard/.AdbIME for a phone without it
    "fail_broadcast": false     true, or a list of actions: `am broadcast` of those fails (exit
                                status 255, a Java exception, nothing delivered)
    "field": text               the focused text field's content
    "typed": [text]             every text that arrived through ADB_INPUT_B64 (empty ones too)
    "inputs": [[arg, ...]]      every `input ...` argument list
    "apps": {pkg: {...}}        per-app state, free for app simulations (see APP_HANDLERS)
    "versions": {pkg: name}     what `dumpsys package PKG` gives as versionName (the store: 5.0.1
                                unless set; other packages: none)

The phone receives a command as one line, the way adb hands it over, and splits it into words as
its shell (POSIX sh) does: `run_shell(state, folder, line)`. Quoting that does not survive that
split is what a real phone gets too: an empty argument left bare vanishes, and `am` then misses it.

To simulate an app (for example a store), add a function to APP_HANDLERS keyed by its package:
it is called as handler(state, event, args) for the events "launch", "input", "text" and "clear"
while that package is in front, and may change state["apps"][package], state["front"] and so on.
An app may also describe its screen through SCREEN_DESCRIBERS (package -> describe(state) giving a
JSON-able value): screencap then puts that description into the PNG as a tEXt chunk with the keyword
"screen" (ASCII-escaped JSON), which is how the demo's stand-in vision model "sees" the screen.
Commands are dispatched through SHELL_COMMANDS.

The simulated membership store (store_app.py, package cn.samsclub.app) is installed here.

Latency (latency.py): with a profile in PROFILE (the hosts set it, from STAND_IN_LATENCY by
default) screencap and input take as long as on a real phone, and a screenshot is padded to a real
one's size.
"""

import base64
import hashlib
import json
import os
import re
import shlex
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import latency  # noqa: E402
import screen_drawing  # noqa: E402
import store_app  # noqa: E402

# The latency profile of this phone; None answers at once (see latency.py).
PROFILE = latency.load()

ADB_KEYBOARD = "com.android.adbkeyboard/.AdbIME"
LATIN_IME = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME"
LAUNCHER = "com.android.launcher3/com.android.launcher3.uioverrides.QuickstepLauncher"
PACKAGE_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$")

DEFAULT_STATE = {
    "screen": [1080, 2400],
    "fail_screencap": False,
    "screencaps_left": None,
    "screenshot": "png",
    "front": "",
    "installed": None,
    "ime": LATIN_IME,
    "imes": [LATIN_IME, ADB_KEYBOARD],
    "fail_broadcast": False,
    "field": "",
    "typed": [],
    "inputs": [],
    "apps": {},
}

# package -> handler(state, event, args) and package -> describe(state); see the module comment.
APP_HANDLERS = {}
SCREEN_DESCRIBERS = {}


class Result:
    """What a command on the phone leaves: its standard output, its standard error, its exit status."""

    def __init__(self, out="", status=0, err=""):
        self.out = out
        self.status = status
        self.err = err


# ---------------------------------------------------------------- state


def make_folders_below(folder, path):
    """Creates the folders of `path` below `folder`, which must still exist."""
    relative = os.path.relpath(path, folder)
    current = folder
    for part in relative.split(os.sep):
        current = os.path.join(current, part)
        try:
            os.mkdir(current)
        except FileExistsError:
            pass


def load_state(folder):
    state = json.loads(json.dumps(DEFAULT_STATE))
    try:
        with open(os.path.join(folder, "state.json"), encoding="utf-8") as f:
            state.update(json.load(f))
    except FileNotFoundError:
        pass
    return state


def save_state(folder, state):
    path = os.path.join(folder, "state.json")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f, ensure_ascii=False, indent=1)
    os.replace(tmp, path)


def log_call(folder, args):
    with open(os.path.join(folder, "calls.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(args, ensure_ascii=False) + "\n")


def device_path(folder, phone_path):
    return os.path.join(folder, "device", phone_path.lstrip("/"))


# ---------------------------------------------------------------- pictures


def png(width, height, shade=0x80, text=None, bar=0x30):
    """A valid greyscale PNG of the given size: a status bar of shade `bar` over a page of `shade`
    (one colour when both are equal); `text` (keyword, ASCII value) adds a tEXt chunk."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    bar_rows = max(1, height // 30)
    raw = (b"\x00" + bytes([bar]) * width) * min(bar_rows, height)
    raw += (b"\x00" + bytes([shade]) * width) * max(0, height - bar_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)  # 8-bit greyscale
    extra = b""
    if text is not None:
        extra = chunk(b"tEXt", text[0].encode("latin-1") + b"\x00" + text[1].encode("latin-1"))
    # Level 1: a flat picture compresses well anyway, and every agent step takes one.
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(raw, 1))
            + chunk(b"IEND", b""))


def padded(picture, size):
    """The PNG grown to `size` bytes with random ones in a private ancillary chunk ("paDd"), which
    decoders skip: it costs what a real screenshot costs to move, and does not compress."""
    extra = size - len(picture) - 12
    if extra <= 0:
        return picture
    end = len(picture) - 12  # before IEND
    data = os.urandom(extra)
    body = b"paDd" + data
    chunk = struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    return picture[:end] + chunk + picture[end:]


def drawn(folder, view, width, height, text):
    """The drawn screen of `view`, kept in the phone's folder ("drawn/"): the same screen comes back
    often, and drawing it takes longer than a real phone's capture would allow."""
    key = hashlib.sha1(("%d %d %s" % (width, height, text[1])).encode("utf-8")).hexdigest()
    path = os.path.join(folder, "drawn", key + ".png")
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        pass
    picture = screen_drawing.screen_png(view, width, height, text)
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".%d.tmp" % os.getpid(), "wb") as f:
            f.write(picture)
        os.replace(path + ".%d.tmp" % os.getpid(), path)
    except OSError:
        pass
    return picture


def screenshot_bytes(state, width, height, text, folder=None, view=None):
    """What screencap writes, by the "screenshot" state key."""
    kind = state.get("screenshot", "png")
    if kind == "empty":
        return b""
    if kind == "not_png":
        return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + bytes(64)
    if kind == "one_colour":
        return png(width, height, shade=0, bar=0)
    if view is not None and folder is not None and screen_drawing.AVAILABLE:
        picture = drawn(folder, view, width, height, text)
    else:
        picture = png(width, height, text=text)
    if kind == "png":
        return padded(picture, latency.figure(PROFILE, "phone", "screenshot_bytes"))
    if kind == "truncated":
        return picture[:16]
    if kind == "truncated_data":
        return picture[:len(picture) // 2]
    return picture


# ---------------------------------------------------------------- apps


def notify_app(state, event, args):
    handler = APP_HANDLERS.get(state.get("front", ""))
    if handler:
        handler(state, event, args)


def to_grid(value, size):
    """A pixel coordinate on the 0..999 grid that apps and the models work on."""
    try:
        return int(value) * 1000 // max(int(size), 1)
    except ValueError:
        return -1


def store_handler(state, event, args):
    app = state.setdefault("apps", {}).setdefault(store_app.PACKAGE, {})
    store_app.on_launch(app)  # a fresh state starts on the home page; a running app stays where it is
    width, height = state.get("screen", [1080, 2400])
    if event == "input" and args[:1] == ["tap"] and len(args) >= 3:
        store_app.on_tap(app, to_grid(args[1], width), to_grid(args[2], height))
    elif event == "input" and args[:1] == ["swipe"] and len(args) >= 5:
        x1, y1, x2, y2 = args[1:5]
        if (x1, y1) != (x2, y2):  # a swipe that does not move is a long press
            store_app.on_swipe(app, to_grid(x1, width), to_grid(y1, height), to_grid(x2, width),
                               to_grid(y2, height))
    elif event == "input" and args[:2] in (["keyevent", "4"], ["keyevent", "KEYCODE_BACK"]):
        if not store_app.on_back(app):
            state["front"] = ""
    elif event == "text" and args:
        store_app.on_text(app, args[0])
    elif event == "clear":
        store_app.on_clear(app)


def store_screen(state):
    app = state.setdefault("apps", {}).setdefault(store_app.PACKAGE, {})
    store_app.on_launch(app)
    return store_app.screen(app)


APP_HANDLERS[store_app.PACKAGE] = store_handler
SCREEN_DESCRIBERS[store_app.PACKAGE] = store_screen


# ---------------------------------------------------------------- shell commands


def shell_screencap(state, folder, args):
    path = args[-1] if args else ""
    left = state.get("screencaps_left")
    if state.get("fail_screencap") or left == 0:
        return Result("Error: could not take a screenshot\n", 1)
    if left is not None:
        state["screencaps_left"] = left - 1
    if not path.startswith("/"):
        return Result("usage: screencap [-hp] [FILENAME]\n", 1)
    target = device_path(folder, path)
    make_folders_below(folder, os.path.dirname(target))
    width, height = state.get("screen", [1080, 2400])
    text = view = None
    describe = SCREEN_DESCRIBERS.get(state.get("front", ""))
    if describe:
        view = describe(state)
        text = ("screen", json.dumps(view, ensure_ascii=True, separators=(",", ":")))
    with open(target, "wb") as f:
        f.write(screenshot_bytes(state, int(width), int(height), text, folder, view))
    return Result()


def shell_rm(state, folder, args):
    status = 0
    out = ""
    for path in args:
        if path.startswith("-"):
            continue
        try:
            os.remove(device_path(folder, path))
        except FileNotFoundError:
            out += "rm: %s: No such file or directory\n" % path
            status = 1
    return Result(out, status)


def shell_dumpsys(state, folder, args):
    if args[:1] == ["package"] and len(args) == 2:
        version = state.get("versions", {}).get(args[1])
        if version is None and args[1] == store_app.PACKAGE:
            version = store_app.VERSION
        if version is None:
            return Result("")
        return Result("Packages:\n  Package [%s] (8c1e2f0):\n    versionCode=500 minSdk=24 targetSdk=33\n"
                      "    versionName=%s\n" % (args[1], version))
    if args[:1] != ["window"]:
        return Result("")
    front = state.get("front", "")
    activity = "%s/.MainActivity" % front if front else LAUNCHER
    lines = [
        "WINDOW MANAGER WINDOWS (dumpsys window windows)",
        "  Window #0 Window{a1b2c3 u0 %s}:" % activity,
        "  mCurrentFocus=Window{a1b2c3 u0 %s}" % activity,
        "  mFocusedApp=ActivityRecord{d4e5f6 u0 %s t42}" % activity,
    ]
    return Result("\n".join(lines) + "\n")


def shell_monkey(state, folder, args):
    package = args[args.index("-p") + 1] if "-p" in args and args.index("-p") + 1 < len(args) else ""
    installed = state.get("installed")
    if not PACKAGE_NAME.match(package) or (installed is not None and package not in installed):
        return Result("** No activities found to run, monkey aborted.\n", 252)
    state["front"] = package
    notify_app(state, "launch", args)
    return Result("Events injected: 1\n## Network stats: elapsed time=10ms\n")


def shell_settings(state, folder, args):
    if args == ["get", "secure", "default_input_method"]:
        return Result(state.get("ime", "") + "\n")
    return Result("null\n")


def shell_ime(state, folder, args):
    if len(args) == 2 and args[0] == "set":
        if args[1] in state.get("imes", []):
            state["ime"] = args[1]
            return Result("Input method %s selected for user #0\n" % args[1])
        return Result("Unknown input method %s cannot be selected for user #0\n" % args[1], 255)
    if args[:1] == ["list"]:
        enabled = state.get("imes", [])
        if "-s" in args:
            return Result("".join("%s\n" % ime for ime in enabled))
        return Result("".join("%s:\n  mId=%s\n" % (ime, ime) for ime in enabled))
    return Result("")


def java_exception(command, exception):
    """How `cmd`-style Android tools report a bad command line: on standard error, exit status 255."""
    return Result("", 255, "Exception occurred while executing '%s':\n%s\n"
                  "\tat com.android.modules.utils.BasicShellCommandHandler.getNextArgRequired"
                  "(BasicShellCommandHandler.java:295)\n" % (command, exception))


def parse_intent(args):
    """The action and string extras of `am broadcast` arguments, as am reads them; raises
    ValueError with am's words when an option misses its argument."""
    action, extras = None, {}
    position = 0

    def next_required(after):
        nonlocal position
        if position >= len(args):
            raise ValueError('Argument expected after "%s"' % after)
        position += 1
        return args[position - 1]

    while position < len(args):
        option = args[position]
        position += 1
        if option == "-a":
            action = next_required(option)
        elif option == "--es":
            key = next_required(option)
            extras[key] = next_required(key)
        elif option in ("--ei", "--ez", "--el", "-c", "-n", "-p", "-f", "--user"):
            value = next_required(option)
            if option in ("--ei", "--ez", "--el"):
                next_required(value)
    return action, extras


def shell_am(state, folder, args):
    if args[:1] != ["broadcast"]:
        return Result("")
    try:
        action, extras = parse_intent(args[1:])
    except ValueError as error:
        return java_exception("broadcast", "java.lang.IllegalArgumentException: %s" % error)
    failing = state.get("fail_broadcast")
    if failing is True or (isinstance(failing, list) and action in failing):
        return Result("Exception occurred while executing 'broadcast':\n"
                      "java.lang.SecurityException: Permission Denial: not allowed to send broadcast %s "
                      "from pid=%d, uid=2000\n" % (action, os.getpid()), 255)
    out = "Broadcasting: Intent { act=%s flg=0x400000 }\nBroadcast completed: result=0\n" % action
    if state.get("ime") != ADB_KEYBOARD:
        return Result(out)  # nobody listens without the ADB Keyboard
    if action == "ADB_CLEAR_TEXT":
        state["field"] = ""
        notify_app(state, "clear", [])
    elif action == "ADB_INPUT_B64":
        try:
            text = base64.b64decode(extras.get("msg", ""), validate=True).decode("utf-8")
        except ValueError:
            return Result(out)  # the keyboard drops what it cannot decode
        state["field"] = state.get("field", "") + text
        state.setdefault("typed", []).append(text)
        notify_app(state, "text", [text])
    return Result(out)


def shell_input(state, folder, args):
    state.setdefault("inputs", []).append(args)
    if args[:2] == ["keyevent", "KEYCODE_HOME"] or args[:2] == ["keyevent", "3"]:
        state["front"] = ""
    else:
        notify_app(state, "input", args)
    return Result()


SHELL_COMMANDS = {
    "screencap": shell_screencap,
    "rm": shell_rm,
    "dumpsys": shell_dumpsys,
    "monkey": shell_monkey,
    "settings": shell_settings,
    "ime": shell_ime,
    "am": shell_am,
    "input": shell_input,
}




def run_words(state, folder, words):
    """Runs a command given as its words (the shell's split already done)."""
    if not words:
        return Result("")
    handler = SHELL_COMMANDS.get(words[0])
    if handler is None:
        latency.pause(latency.phone_command_seconds(PROFILE, words))
        return Result("", 127, "/system/bin/sh: %s: inaccessible or not found\n" % words[0])
    # The phone's time includes the simulation's own (drawing a screen): only the rest is waited.
    started = time.monotonic()
    result = handler(state, folder, words[1:])
    latency.pause(latency.phone_command_seconds(PROFILE, words) - (time.monotonic() - started))
    return result


def split_command(line):
    """The words of a command line as POSIX sh splits them; None when its quotes do not close."""
    try:
        return shlex.split(line, posix=True)
    except ValueError:
        return None


def run_shell(state, folder, line):
    """Runs a command line as the phone's shell does: split as sh would, then run."""
    words = split_command(line)
    if words is None:
        return Result("", 2, "/system/bin/sh: syntax error: unmatched quote\n")
    return run_words(state, folder, words)
