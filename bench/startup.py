#!/usr/bin/env python3
"""Start-up time of the real station: from launch to its window being mapped on the X server.

Runs the executable several times under a private Xvfb, from a scratch application folder (a copy of
the executable with the sample model package) and a scratch working folder, and prints each time and
the median. Usage: bench/startup.py BUILD/groundstation [--runs 5]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TITLE = "无人机控制软件"


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1800x1200x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def window_visible(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("executable")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="gs-startup-")
    app = os.path.join(scratch, "app")
    work = os.path.join(scratch, "work")
    os.makedirs(os.path.join(app, "model"))
    os.makedirs(work)
    shutil.copy2(args.executable, app)
    for name in ("run.py", "runConfig.ini"):
        shutil.copy2(os.path.join(ROOT, "examples", "model", name), os.path.join(app, "model"))
    with open(os.path.join(work, "config.json"), "w", encoding="utf-8") as f:
        f.write('{"video": {"ip": "127.0.0.1", "port": 9}}')

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    times = []
    try:
        for _ in range(args.runs):
            started = time.monotonic()
            station = subprocess.Popen([os.path.join(app, os.path.basename(args.executable))], cwd=work, env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while not window_visible(env):
                if station.poll() is not None or time.monotonic() - started > 30:
                    sys.exit("the station did not show its window")
                time.sleep(0.005)
            times.append(time.monotonic() - started)
            station.terminate()
            station.wait(10)
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(scratch, ignore_errors=True)

    print("start-up to window shown (s): " + " ".join("%.3f" % t for t in times))
    print("median %.3f s over %d runs" % (statistics.median(times), len(times)))


if __name__ == "__main__":
    main()
