#!/usr/bin/env python3
"""Start-up time of the real station: from launch to its window being mapped on the X server.

The map is caught as an X event by this process (no polling with helper programs, which would compete
with the station for the processor and blur the figure).

Runs the executable several times under a private Xvfb, from a scratch application folder (a copy of
the executable with the sample model package) and a scratch working folder, and prints each time and
the median. Usage: bench/startup.py BUILD/groundstation [--runs 5]
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def start_xvfb():
    read_end, write_end = os.pipe()
    # -noreset: the server would otherwise reset whenever its last client leaves, and a station connecting
    # during a reset is refused.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1800x1200x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


class MapWatcher:
    """Listens on the root window for the first ordinary (not override-redirect) top-level window mapped."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            sys.exit("cannot open the X display " + display)
        self.x.XSelectInput(self.display, self.x.XDefaultRootWindow(self.display), self.SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XFlush(self.display)
        self.fd = self.x.XConnectionNumber(self.display)

    def wait_for_map(self, deadline, alive):
        """The time of the first map, or None when the deadline passes or alive() turns false."""
        import select
        event = (ctypes.c_long * 24)()
        while time.monotonic() < deadline and alive():
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, ctypes.byref(event))
                raw = bytes(event)
                kind = int.from_bytes(raw[0:4], sys.byteorder)
                # XMapEvent: type, serial, send_event, display, event, window, override_redirect
                override_redirect = int.from_bytes(raw[48:52], sys.byteorder)
                if kind == self.MAP_NOTIFY and not override_redirect:
                    return time.monotonic()
            select.select([self.fd], [], [], 0.05)
        return None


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
    # The module of video and image back ends that the station loads at first use, as installed.
    module = os.path.join(os.path.dirname(os.path.abspath(args.executable)), "libgs_video_codecs.so")
    if os.path.exists(module):
        shutil.copy2(module, app)
    for name in ("run.py", "runConfig.ini"):
        shutil.copy2(os.path.join(ROOT, "examples", "model", name), os.path.join(app, "model"))
    with open(os.path.join(work, "config.json"), "w", encoding="utf-8") as f:
        f.write('{"video": {"ip": "127.0.0.1", "port": 9}}')

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    watcher = MapWatcher(display)
    times = []
    try:
        for _ in range(args.runs):
            started = time.monotonic()
            station = subprocess.Popen([os.path.join(app, os.path.basename(args.executable))], cwd=work, env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shown = watcher.wait_for_map(started + 30, lambda: station.poll() is None)
            if shown is None:
                station.kill()
                sys.exit("the station did not show its window")
            times.append(shown - started)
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
