"""The stand-ins' latency profile: how long a real phone and a real model service take, so that a
simulated shopping run waits about as long as a user does (Python 3 standard library only).

Off unless asked for: the tests run without it. It is chosen by the environment variable
STAND_IN_LATENCY (or by the hosts' own options, see `load`):
    unset or empty     no latency: every stand-in answers at once
    "default"          DEFAULT below
    a JSON object      e.g. '{"model": {"first_token_ms": 800}}': DEFAULT with these figures changed
    a file name        a JSON file holding such an object

DEFAULT, the figures of a real phone over USB and a hosted vision model:
    phone.per_command_ms      20       every adb command (the adb process and its round trip)
    phone.screencap_ms        500      screencap on the phone
    phone.pull_mb_per_s       20       pulling a file (MB = 10^6 bytes)
    phone.input_ms            80       an `input` command (tap, swipe, keyevent, text)
    phone.screenshot_bytes    2100000  a screenshot is padded to this size (random bytes in an
                                       ancillary PNG chunk, which decoders skip), as big as a real
                                       phone's 1080 x 2400 picture, so that pulling it and sending it
                                       to the model cost what they do; 0 leaves it as drawn
    model.upload_mbit_per_s   30       the request body going up (Mbit = 10^6 bits)
    model.first_token_ms      1500     from the request's arrival to the first token
    model.tokens_per_s        40       the reply's tokens after the first (see estimate_tokens)

Who applies what: phone_sim.py the screencap, input and padding (so both fake_adb.py and
adb_device.py have them), fake_adb.py and adb_device.py the per-command and pull times, chat_server.py
and demo_models.py the model's (`model_seconds`).
"""

import copy
import json
import os
import time

ENVIRONMENT = "STAND_IN_LATENCY"

DEFAULT = {
    "phone": {
        "per_command_ms": 20,
        "screencap_ms": 500,
        "pull_mb_per_s": 20,
        "input_ms": 80,
        "screenshot_bytes": 2100000,
    },
    "model": {
        "upload_mbit_per_s": 30,
        "first_token_ms": 1500,
        "tokens_per_s": 40,
    },
}


def load(choice=None):
    """The profile named by `choice` (else by STAND_IN_LATENCY), or None for no latency."""
    if choice is None:
        choice = os.environ.get(ENVIRONMENT, "")
    choice = choice.strip()
    if not choice:
        return None
    profile = copy.deepcopy(DEFAULT)
    if choice == "default":
        return profile
    if choice.startswith("{"):
        changes = json.loads(choice)
    else:
        with open(choice, encoding="utf-8") as f:
            changes = json.load(f)
    for part, figures in changes.items():
        profile.setdefault(part, {}).update(figures)
    return profile


def figure(profile, part, name):
    """One figure of the profile; 0 without a profile."""
    if not profile:
        return 0
    return profile.get(part, {}).get(name, 0) or 0


def pause(seconds):
    if seconds > 0:
        time.sleep(seconds)


def estimate_tokens(text):
    """About as many tokens as a model's tokenizer makes of the text: one per CJK character, one
    per four other characters."""
    wide = sum(1 for c in text if ord(c) >= 0x2E80)
    return wide + (len(text) - wide + 3) // 4


def model_seconds(profile, request_bytes, reply_text):
    """How long a model service takes to answer: the upload, the first token, the rest."""
    if not profile:
        return 0.0
    rate = figure(profile, "model", "upload_mbit_per_s")
    upload = request_bytes * 8 / (rate * 1e6) if rate else 0.0
    first = figure(profile, "model", "first_token_ms") / 1000.0
    speed = figure(profile, "model", "tokens_per_s")
    rest = max(estimate_tokens(reply_text) - 1, 0) / speed if speed else 0.0
    return upload + first + rest


def phone_command_seconds(profile, words):
    """What the phone takes for one shell command, by its first word."""
    if not words:
        return 0.0
    if words[0] == "screencap":
        return figure(profile, "phone", "screencap_ms") / 1000.0
    if words[0] == "input":
        return figure(profile, "phone", "input_ms") / 1000.0
    return 0.0


def per_command_seconds(profile):
    return figure(profile, "phone", "per_command_ms") / 1000.0


def pull_seconds(profile, size):
    rate = figure(profile, "phone", "pull_mb_per_s")
    return size / (rate * 1e6) if rate else 0.0
