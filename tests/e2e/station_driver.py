"""Drives the real ground station under its own X server: starts Xvfb, the simulated flight controller and
camera and the stand-in Wi-Fi commands, finds the main window and clicks, types and closes it as a user
and a window manager would. Shared by the end-to-end test and the headless demo.

Every process started here carries the environment variable GS_DRIVER_RUN with a value of its own, and so
does everything they start in turn; that is how leftover processes are found afterwards.
"""

import ctypes
import ctypes.util
import datetime
import glob
import json
import os
import shutil
import signal
import subprocess
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Debian's interpreter: it has OpenCV, and it starts fast where a pyenv shim on PATH does not.
PYTHON = "/usr/bin/python3"
WINDOW_TITLE = "无人机控制软件"
SCREEN = (1800, 1200)
MARKER = "GS_DRIVER_RUN"

# Where things are, relative to the main window's top left corner at its own 1600x1000 size, read off
# screenshots. The discs are 150 px wide; a point 40 px above a centre lies in its upper region.
POINTS = {
    "nav_home": (100, 74),
    "nav_video": (100, 123),
    "nav_waveform": (100, 172),
    "port_combo": (800, 122),
    "serial_connect": (559, 175),
    "direction_up": (509, 290),
    "altitude_up": (849, 290),
    "takeoff": (594, 501),
    "landing": (764, 501),
    "wifi_combo_arrow": (1490, 268),
    "wifi_scan": (1540, 268),
    "wifi_password": (1462, 316),
    "video_connect": (1425, 370),
    "capture": (283, 776),
    "detect": (940, 776),
    "overlay_close": (1107, 101),
}


class DriverError(RuntimeError):
    pass


def wait_until(condition, timeout, what, interval=0.1):
    """Polls condition until it returns something true and returns that; the time-out only catches hangs."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DriverError("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(interval)


def prepare_app_dir(executable, app_dir):
    """A clean application root: the executable and the sample model package beside it."""
    os.makedirs(os.path.join(app_dir, "model"), exist_ok=True)
    target = os.path.join(app_dir, os.path.basename(executable))
    shutil.copy2(executable, target)
    for name in ("run.py", "runConfig.ini"):
        shutil.copy2(os.path.join(ROOT, "examples", "model", name), os.path.join(app_dir, "model", name))
    # Speech support is loaded at run time from beside the executable when the build copied it there.
    vosk = os.path.join(os.path.dirname(executable), "libvosk.so")
    if os.path.exists(vosk):
        shutil.copy2(vosk, os.path.join(app_dir, "libvosk.so"))
    return target


def write_config(work_dir, camera_port):
    """The camera on loopback, so that the station never reaches for the aircraft's real address."""
    os.makedirs(work_dir, exist_ok=True)
    with open(os.path.join(work_dir, "config.json"), "w", encoding="utf-8") as config:
        config.write('{\n    "video": {\n        "ip": "127.0.0.1",\n        "port": %d\n    }\n}\n' % camera_port)


_LIBC = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_PR_SET_PDEATHSIG = 1


def _tied_to(parent):
    """Runs in a child before it starts: it is killed when this driver dies, however the driver ends (a
    test killed by its time-out included), so that no simulator keeps the test runner's pipes open."""
    def tie():
        _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(127)
    return tie


class _XClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display, window):
    """Asks a window to close the way a window manager's close button does: a WM_PROTOCOLS client message
    carrying WM_DELETE_WINDOW. This xdotool predates windowclose, and bare Xvfb has no manager to ask."""
    libx11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    libx11.XOpenDisplay.restype = ctypes.c_void_p
    libx11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    libx11.XInternAtom.restype = ctypes.c_ulong
    libx11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    libx11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                  ctypes.POINTER(_XEvent)]
    libx11.XFlush.argtypes = [ctypes.c_void_p]
    libx11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = libx11.XOpenDisplay(display.encode())
    if not connection:
        raise DriverError("cannot open display %s" % display)
    try:
        event = _XEvent()
        message = event.xclient
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = libx11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        message.format = 32
        message.data[0] = libx11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        message.data[1] = 0  # CurrentTime
        if not libx11.XSendEvent(connection, window, 0, 0, ctypes.byref(event)):
            raise DriverError("XSendEvent failed")
        libx11.XFlush(connection)
    finally:
        libx11.XCloseDisplay(connection)


def unwind_on_signals():
    """Turns Ctrl-C or a kill into KeyboardInterrupt, so that the caller's clean-up ends what it started.

    Ctrl-C reaches both this process and a calling script, which may then send TERM: only the first
    signal counts, or the second would cut the clean-up short."""
    def interrupted(signum, _frame):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise KeyboardInterrupt(signal.Signals(signum).name)

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)


class Session:
    """The X server, the simulators and the station of one run, and the processes they started."""

    def __init__(self, work_dir, shots_dir=None):
        self.work_dir = os.path.abspath(work_dir)
        self.shots_dir = shots_dir or os.path.join(self.work_dir, "screenshots")
        self.run_id = uuid.uuid4().hex
        self.processes = []  # (name, Popen)
        self.display = None
        self.device = None
        self.fc_log = None
        self.link = None
        self.flight_controller = None
        self.camera_port = None
        self.station = None
        self.window = None
        self.origin = (0, 0)
        self.size = (0, 0)
        self.wifi_calls_path = os.path.join(self.work_dir, "wifi-calls")
        self._log_baseline = 0
        # A folder used before (the demo's) starts from a clean record and an unjoined network.
        for stale in (self.wifi_calls_path, os.path.join(self.work_dir, "wifi-joined")):
            if os.path.exists(stale):
                os.remove(stale)
        self._bin_dir = os.path.join(self.work_dir, "bin")
        os.makedirs(self._bin_dir, exist_ok=True)
        # The stand-in Wi-Fi commands run through "env python3": point that at Debian's interpreter.
        shim = os.path.join(self._bin_dir, "python3")
        if not os.path.lexists(shim):
            os.symlink(PYTHON, shim)

    # -- environment and processes --

    def env(self, **extra):
        env = dict(os.environ)
        env[MARKER] = self.run_id
        env["PATH"] = os.pathsep.join([os.path.join(ROOT, "sim", "wifi"), self._bin_dir, env.get("PATH", "")])
        env["GS_SIM_WIFI_STATE"] = os.path.join(self.work_dir, "wifi-joined")
        env["GS_SIM_WIFI_CALLS"] = self.wifi_calls_path
        env["GS_PYTHON"] = PYTHON
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        if self.display:
            env["DISPLAY"] = self.display
        env["QT_QPA_PLATFORM"] = "xcb"
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def _start(self, name, args, **kwargs):
        kwargs.setdefault("env", self.env())
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(args, start_new_session=True, preexec_fn=_tied_to(os.getpid()), **kwargs)
        self.processes.append((name, process))
        return process

    def start_xvfb(self):
        """Its own X server on the first free display number, told back through -displayfd."""
        read_end, write_end = os.pipe()
        try:
            self._start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                                 "-nolisten", "tcp", "-noreset"],
                        pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                        stderr=open(os.path.join(self.work_dir, "xvfb.err"), "wb"))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "r") as answer:
            number = answer.readline().strip()
        if not number.isdigit():
            raise DriverError("Xvfb did not report a display (see %s)" % os.path.join(self.work_dir, "xvfb.err"))
        self.display = ":" + number
        return self.display

    def start_flight_controller(self, outage_seconds=2):
        """Starts the simulated aircraft behind a fixed path (a link to its pseudo-terminal, re-pointed when
        the link comes back after a drop); returns that path. self.device is the terminal itself."""
        self.fc_log = os.path.join(self.work_dir, "flight_controller.log")
        self.fc_out = os.path.join(self.work_dir, "flight_controller.out")
        self.link = os.path.join(self.work_dir, "flight_controller.tty")
        with open(self.fc_out, "wb") as out:
            self.flight_controller = self._start(
                "flight controller", [PYTHON, os.path.join(ROOT, "sim", "flight_controller.py"), "--log", self.fc_log,
                                      "--link", self.link, "--outage-seconds", str(outage_seconds)], stdout=out)

        def first_line():
            with open(self.fc_out, encoding="utf-8") as out_file:
                line = out_file.readline()
            return line.strip() if line.endswith("\n") else None

        self.device = wait_until(first_line, 20, "the flight controller's device path")
        return self.link

    def pull_plug(self):
        """Drops the simulated aircraft's link (SIGUSR2) and waits until the simulator has done it; it comes
        back on a new pseudo-terminal behind the same link path after its outage."""
        dropped = len(self.flight_controller_events("dropped"))
        self.flight_controller.send_signal(signal.SIGUSR2)
        wait_until(lambda: len(self.flight_controller_events("dropped")) > dropped, 10,
                   "the flight controller to drop its link")

    def start_camera(self, port=0, size=(640, 480)):
        out_path = os.path.join(self.work_dir, "camera.out")
        with open(out_path, "wb") as out:
            self._start("camera", [PYTHON, os.path.join(ROOT, "sim", "camera.py"), "--port", str(port),
                                   "--width", str(size[0]), "--height", str(size[1])],
                        stdout=out, stderr=subprocess.STDOUT)

        def ready():
            with open(out_path, encoding="utf-8") as out_file:
                for line in out_file:
                    if line.startswith("ready ") and line.endswith("\n"):
                        return int(line.split()[1])
            return None

        self.camera_port = wait_until(ready, 20, "the camera's ready line")
        return self.camera_port

    def start_station(self, executable, cwd):
        self.station_cwd = cwd
        # The log is appended to across runs in the same folder: only this run's lines count.
        self._log_baseline = 0
        self._log_baseline = len(self.log_messages())
        self.station_err = os.path.join(self.work_dir, "station.err")
        self.station = self._start("station", [executable], cwd=cwd, stdout=open(self.station_err + ".out", "wb"),
                                   stderr=open(self.station_err, "wb"))
        self.find_window()
        return self.station

    def leftover_processes(self):
        """Processes still alive that carry this session's marker (zombies count as gone)."""
        found = []
        needle = ("%s=%s" % (MARKER, self.run_id)).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as environ:
                    if needle not in environ.read().split(b"\0"):
                        continue
                with open("/proc/%s/stat" % entry, "rb") as stat:
                    fields = stat.read().rsplit(b")", 1)
                state = fields[1].split()[0]
                if state in (b"Z", b"X"):
                    continue
                with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                    found.append((int(entry), cmdline.read().replace(b"\0", b" ").decode(errors="replace")))
            except OSError:
                continue
        return found

    def stop_helpers(self, timeout=15):
        """Ends everything this session started except the station, and waits for each."""
        helpers = [process for name, process in self.processes if name != "station"]
        for process in helpers:
            if process.poll() is None:
                process.terminate()
        for process in helpers:
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                pass

    def stop_all(self, timeout=10):
        """Ends every process this session started (the station last of all, if it still runs), then any
        descendant left behind, by process group and then by id."""
        for _, process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + timeout
        for _, process in self.processes:
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(5)
        for pid, _ in self.leftover_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    # -- the window --

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(), capture_output=True,
                                text=True, timeout=30)
        if check and result.returncode != 0:
            raise DriverError("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout

    def windows_named(self, pattern):
        result = self.xdotool("search", "--onlyvisible", "--name", pattern, check=False)
        return [int(w) for w in result.split()]

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return (values["X"], values["Y"]), (values["WIDTH"], values["HEIGHT"])

    def find_window(self, timeout=60):
        def shown():
            if self.station.poll() is not None:
                raise DriverError("the station exited with status %d before showing its window (see %s)"
                                  % (self.station.returncode, self.station_err))
            found = self.windows_named("^%s$" % WINDOW_TITLE)
            return found[0] if found else None

        self.window = wait_until(shown, timeout, "the main window")
        self.origin, self.size = self.geometry(self.window)
        return self.window

    def app_windows(self):
        """The station's visible top-level windows, popups and message boxes included."""
        return set(int(w) for w in self.xdotool("search", "--onlyvisible", "--classname", "groundstation",
                                                   check=False).split())

    def wait_for_new_window(self, known, timeout=10, what="a new window"):
        return wait_until(lambda: sorted(self.app_windows() - set(known)), timeout, what)[0]

    def wait_window_gone(self, window, timeout=10, what="a window to close"):
        wait_until(lambda: window not in self.app_windows(), timeout, what)

    def wait_for_named_window(self, title, timeout=10):
        return wait_until(lambda: self.windows_named("^%s$" % title), timeout, "a window named %r" % title)[0]

    def click_at(self, name):
        self.click(*POINTS[name])

    def click(self, x, y, button=1):
        """A click at (x, y) relative to the main window's top left corner."""
        self.click_screen(self.origin[0] + x, self.origin[1] + y, button)

    def click_screen(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", button)

    def type_text(self, text):
        self.xdotool("type", "--delay", 20, text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def close_window(self):
        send_delete_window(self.display, self.window)

    def wait_station_exit(self, timeout=30):
        try:
            return self.station.wait(timeout)
        except subprocess.TimeoutExpired:
            raise DriverError("the station did not end within %g s after the close request" % timeout)

    def screenshot(self, path=None, name="screen"):
        if path is None:
            os.makedirs(self.shots_dir, exist_ok=True)
            path = os.path.join(self.shots_dir, "%s-%s.png" % (datetime.datetime.now().strftime("%H%M%S_%f"), name))
        subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env(),
                       check=True, capture_output=True, timeout=30)
        return path

    def pixel(self, x, y):
        """The colour (r, g, b) of a pixel relative to the main window's top left corner."""
        result = subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                                 "1x1+%d+%d" % (self.origin[0] + x, self.origin[1] + y), "-depth", "8", "txt:-"],
                                env=self.env(), capture_output=True, text=True, timeout=30, check=True)
        last = result.stdout.strip().splitlines()[-1]
        # "0,0: (r,g,b)  #RRGGBB  srgb(...)"
        hex_colour = last.split("#", 1)[1][:6]
        return tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))

    # -- a user's steps --

    def connect_serial(self, device):
        """Types the device into the port box, confirms it with Enter and clicks 连接."""
        start = len(self.log_messages())
        self.click_at("port_combo")
        self.key("ctrl+a")
        self.type_text(device)
        # Without Enter the box keeps its listed entry current and that entry is what gets opened.
        self.key("Return")
        self.click_at("serial_connect")
        return self.wait_for_log("正在连接串口: " + device, start=start)

    def wifi_scans_done(self):
        """How many scans have reached the window: each is followed by its query of the joined network."""
        return sum(1 for call in self.wifi_calls() if call[:1] == ["nmcli"] and "active,ssid" in call)

    def scan_wifi(self):
        done = self.wifi_scans_done()
        self.click_at("wifi_scan")
        wait_until(lambda: self.wifi_scans_done() > done, 30, "the Wi-Fi scan to end")

    def choose_wifi(self, name):
        """Opens the network list and picks the entry starting with name by typing it, as a user may."""
        known = self.app_windows()
        self.click_at("wifi_combo_arrow")
        popup = self.wait_for_new_window(known, what="the Wi-Fi network list")
        self.type_text(name)
        self.key("Return")
        self.wait_window_gone(popup, what="the Wi-Fi network list to close")

    def connect_video(self, password, timeout=60):
        """Types the password, clicks 连接视频流 and waits for the stream's verdict; returns that log line."""
        start = len(self.log_messages())
        self.click_at("wifi_password")
        self.key("ctrl+a")
        self.type_text(password)
        self.click_at("video_connect")
        index = self.wait_for_log(lambda m: m.startswith("视频流状态: "), timeout=timeout, start=start)
        return self.log_messages()[index]

    def dismiss_message_box(self, title, timeout=10):
        box = self.wait_for_named_window(title, timeout)
        self.key("Return")
        self.wait_window_gone(box, what="the message box %r to close" % title)

    def take_photo(self):
        """Clicks 拍照 on the live video page and confirms the message; returns the logged photo path."""
        start = len(self.log_messages())
        self.click_at("capture")
        index = self.wait_for_log(lambda m: m.startswith("照片已保存: "), start=start)
        self.dismiss_message_box("成功")
        return self.log_messages()[index][len("照片已保存: "):]

    # -- what the station and the aircraft recorded --

    def log_records(self):
        """(level, message) of every line of the station's log files, in order."""
        records = []
        for path in sorted(glob.glob(os.path.join(self.station_cwd, "logs", "app_*.log"))):
            with open(path, encoding="utf-8", errors="replace") as log:
                for line in log:
                    parts = line.rstrip("\n").split(" - ", 2)
                    if len(parts) == 3:
                        records.append((parts[1], parts[2]))
        return records[self._log_baseline:]

    def log_messages(self):
        """The message part of every line of the station's log files, in order."""
        return [message for _, message in self.log_records()]

    def wait_for_log(self, match, timeout=30, start=0, level=None):
        """Waits for a log message (from index start on, at the given level if one is given) equal to
        match, or for which match returns true; returns its index."""
        test = match if callable(match) else (lambda message: message == match)

        def found():
            records = self.log_records()
            for index in range(start, len(records)):
                if (level is None or records[index][0] == level) and test(records[index][1]):
                    return index + 1
            if self.station.poll() is not None:
                raise DriverError("the station exited with status %d" % self.station.returncode)
            return None

        what = "the log line %r" % (match if not callable(match) else "(condition)")
        return wait_until(found, timeout, what if level is None else "%s at level %s" % (what, level)) - 1

    def wifi_calls(self):
        """Each call of the stand-in Wi-Fi commands, as its argument list with the program first."""
        if not os.path.exists(self.wifi_calls_path):
            return []
        with open(self.wifi_calls_path, encoding="utf-8") as calls:
            return [json.loads(line) for line in calls if line.endswith("\n")]

    def flight_controller_lines(self):
        """The simulated aircraft's log: its received bytes (RX) and its link events (EVENT), in order."""
        if not self.fc_log or not os.path.exists(self.fc_log):
            return []
        with open(self.fc_log, encoding="utf-8") as log:
            return [line.rstrip("\n") for line in log if line.endswith("\n")]

    def flight_controller_events(self, name):
        """The indices in flight_controller_lines() of the EVENT lines whose event starts with name."""
        return [index for index, line in enumerate(self.flight_controller_lines())
                if line.split(" ", 1)[-1].startswith("EVENT " + name)]

    def received_bytes(self):
        """Every byte the simulated flight controller received, in arrival order."""
        data = b""
        if not self.fc_log or not os.path.exists(self.fc_log):
            return data
        with open(self.fc_log, encoding="utf-8") as log:
            for line in log:
                fields = line.split(" RX ", 1)
                if len(fields) != 2:
                    continue
                # "<hex pairs> <repr> [-> events]": the pairs come first and the repr starts with b.
                for token in fields[1].split():
                    if len(token) != 2 or any(c not in "0123456789abcdef" for c in token):
                        break
                    data += bytes.fromhex(token)
        return data

