"""Shared plumbing of the stand-in Wi-Fi commands (nmcli, netsh, networksetup, airport).

Environment variables understood by every stand-in:
  GS_SIM_WIFI_CALLS     append each call's arguments, as one JSON array per line, to this file
  GS_SIM_WIFI_FAIL      comma-separated call names that fail: they answer as usual, then GS_SIM_WIFI_ERROR goes
                        to stderr and the exit status is 1
  GS_SIM_WIFI_ERROR     error output of a failing call (default: none, as netsh often gives)
  GS_SIM_WIFI_SLEEP     comma-separated call names that hang for a minute (for time-out tests)
  GS_SIM_WIFI_PIDS      append the process id of a hanging call to this file
  GS_SIM_WIFI_OUTPUT    print this file instead of the recorded listing (netsh, networksetup, airport)
  GS_SIM_WIFI_FIXTURES  folder of recorded listings (default: tests/fixtures/wifi of this repository)
"""

import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
FIXTURES = os.environ.get("GS_SIM_WIFI_FIXTURES") or os.path.join(HERE, "..", "..", "tests", "fixtures", "wifi")


def _named(variable, call):
    return call in os.environ.get(variable, "").split(",")


def record(program, args):
    path = os.environ.get("GS_SIM_WIFI_CALLS")
    if path:
        with open(path, "a", encoding="utf-8") as calls:
            calls.write(json.dumps([program] + args, ensure_ascii=False) + "\n")


def hang_if_asked(call):
    if _named("GS_SIM_WIFI_SLEEP", call):
        pids = os.environ.get("GS_SIM_WIFI_PIDS")
        if pids:
            with open(pids, "a", encoding="utf-8") as out:
                out.write(f"{os.getpid()}\n")
        time.sleep(60)


def exit_status(call, status):
    """The call's own status, or 1 with the told error output when it is told to fail."""
    if not _named("GS_SIM_WIFI_FAIL", call):
        return status
    sys.stdout.flush()
    sys.stderr.write(os.environ.get("GS_SIM_WIFI_ERROR", ""))
    return 1


def keep_copy(path, variable):
    """Copies a file the station handed over (and its permission bits, octal, to <copy>.mode) to the path the
    variable names, before the station can delete it."""
    copy = os.environ.get(variable)
    if copy:
        shutil.copyfile(path, copy)
        with open(copy + ".mode", "w", encoding="utf-8") as mode:
            mode.write(f"{os.stat(path).st_mode & 0o777:o}\n")


def print_listing(fixture):
    path = os.environ.get("GS_SIM_WIFI_OUTPUT") or os.path.join(FIXTURES, fixture)
    with open(path, "rb") as listing:
        sys.stdout.buffer.write(listing.read())


def refuse(program, args):
    sys.stderr.write(f"{program} stand-in: unexpected arguments {args!r}\n")
    sys.exit(2)
