#!/usr/bin/env python3
"""Resident memory of the real station over a demo-like session: telemetry, live video and periodic detection.

Runs the executable under a private Xvfb against the simulated flight controller, camera and Wi-Fi commands
(through tests/e2e/station_driver.py), connects the flight link, takes off, connects the video, opens the
实时数据 page and turns on 实时检测. Then samples VmRSS of the station and of its Python recognition child
every 10 s for --minutes, prints the samples and a summary against the goals, and closes the station the way
a window manager would.

Usage: /usr/bin/python3 bench/memory.py [--station BUILD/groundstation] [--minutes 5] [--keep]
"""

import argparse
import importlib.util
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def _load_driver():
    # By path: the driver lives with the end-to-end test, which is not a package.
    path = os.path.join(ROOT, "tests", "e2e", "station_driver.py")
    found = importlib.util.spec_from_file_location("station_driver", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


driver = _load_driver()

DEFAULT_STATION = "/work/build/groundstation"
INTERVAL = 10.0  # seconds between samples
GOAL_RSS_MIB = 250.0
GOAL_GROWTH_MIB = 5.0
# 实时检测 sits right of 拍照检测 (POINTS["detect"]) on the 实时数据 page, read off a screenshot.
REALTIME_DETECT = (1156, 776)


def say(text):
    print("memory: " + text, flush=True)


def proc_status(pid):
    """The fields of /proc/PID/status, or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid, encoding="utf-8") as status:
            lines = status.read().splitlines()
    except OSError:
        return None
    fields = {}
    for line in lines:
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def kib(fields, key):
    """A "1234 kB" field in KiB; 0 when absent (a zombie has no memory fields)."""
    if not fields or key not in fields:
        return 0
    return int(fields[key].split()[0])


def recognition_child(station_pid):
    """The station's Python recognition host: a child running "python -u -c <script>"; (pid, KiB) or None.
    Short-lived children (the Wi-Fi stand-ins run scripts by path) do not match."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open("/proc/%d/stat" % pid, "rb") as stat:
                after_name = stat.read().rsplit(b")", 1)[1].split()
            if int(after_name[1]) != station_pid or after_name[0] in (b"Z", b"X"):
                continue
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
        except (OSError, IndexError, ValueError):
            continue
        if os.path.basename(argv[0]).startswith(b"python") and b"-c" in argv:
            return pid, kib(proc_status(pid), "VmRSS")
    return None


def mtime(path):
    try:
        return os.path.getmtime(path)
    except OSError:
        return None


def mib(value_kib):
    return value_kib / 1024.0


def start_session(session, args, scratch):
    session.start_xvfb()
    session.start_flight_controller()  # the driver starts it at its default rate, 20 attitude frames/s
    session.start_camera()
    app = os.path.join(scratch, "app")
    executable = driver.prepare_app_dir(os.path.abspath(args.station), app)
    work = os.path.join(scratch, "work")
    driver.write_config(work, session.camera_port)
    session.start_station(executable, work)
    say("station pid %d on display %s, camera on 127.0.0.1:%d" % (session.station.pid, session.display,
                                                                  session.camera_port))
    return app


def drive_to_detection(session, app):
    """Flight link, take-off, video, 实时数据 page and 实时检测 on; returns once the first job has finished."""
    session.wait_for_log("主窗口初始化完成")
    # The start-up scan fills the network list; clicks before it ends would meet "正在扫描...".
    driver.wait_until(lambda: session.wifi_scans_done() >= 1, 30, "the start-up Wi-Fi scan")
    session.connect_serial(session.device)
    start = len(session.log_messages())
    session.click_at("takeoff")
    session.wait_for_log("发送起飞指令", start=start)
    say("flight link connected, take-off sent")

    session.choose_wifi("Drone-CAM-7F3A")
    verdict = session.connect_video("12345678")
    say(verdict)
    if not verdict.startswith("视频流状态: 已连接"):
        raise driver.DriverError("the video did not connect")

    session.click_at("nav_video")
    time.sleep(1.0)
    snapshot = os.path.join(app, "data", "detect_realtime.jpg")
    result = os.path.join(app, "model", "results", "result.jpg")
    clicked_at = time.time() - 1  # whole-second file times on some file systems
    session.click(*REALTIME_DETECT)
    # The first job also starts the Python host and loads the model package.
    driver.wait_until(lambda: (mtime(snapshot) or 0) >= clicked_at and (mtime(result) or 0) >= clicked_at,
                      90, "the first periodic detection's snapshot and result")
    say("实时检测 on: first snapshot and result written")
    return snapshot, result


def sample_loop(session, minutes, snapshot, result):
    """Samples every INTERVAL s for minutes; between samples watches the result picture to count jobs."""
    station_pid = session.station.pid
    samples = []  # (seconds, station KiB, child pid or None, child KiB, jobs so far)
    jobs = 0
    last_result = mtime(result)
    last_snapshot = mtime(snapshot)
    snapshot_changes = 0
    child_pids = []
    started = time.monotonic()
    total = minutes * 60.0
    next_sample = 0.0
    print("%8s %14s %10s %14s %6s" % ("time s", "station MiB", "child pid", "child MiB", "jobs"), flush=True)
    while True:
        now = time.monotonic() - started
        current = mtime(result)
        if current is not None and current != last_result:
            jobs += 1
            last_result = current
        current = mtime(snapshot)
        if current is not None and current != last_snapshot:
            snapshot_changes += 1
            last_snapshot = current
        if now >= next_sample:
            if session.station.poll() is not None:
                raise driver.DriverError("the station exited with status %d" % session.station.returncode)
            for name, process in session.processes:
                if name != "station" and process.poll() is not None:
                    raise driver.DriverError("the %s simulator ended" % name)
            station_kib = kib(proc_status(station_pid), "VmRSS")
            child = recognition_child(station_pid)
            child_pid, child_kib = child if child else (None, 0)
            if child_pid is not None and child_pid not in child_pids:
                child_pids.append(child_pid)
            samples.append((next_sample, station_kib, child_pid, child_kib, jobs))
            print("%8.0f %14.1f %10s %14s %6d" % (next_sample, mib(station_kib), child_pid or "-",
                                                  "%.1f" % mib(child_kib) if child else "-", jobs), flush=True)
            if next_sample >= total:
                break
            next_sample += INTERVAL
        time.sleep(min(0.5, max(0.05, next_sample - (time.monotonic() - started))))
    hwm = kib(proc_status(station_pid), "VmHWM")
    return samples, jobs, snapshot_changes, child_pids, hwm


def summarise(samples, minutes, jobs, snapshot_changes, child_pids, hwm):
    at_one = next((s for s in samples if s[0] >= 60.0), samples[0])
    end = samples[-1]
    peak = max(samples, key=lambda s: s[1])
    child_samples = [s for s in samples if s[2] is not None]
    print()
    say("summary over %g min, %d samples every %g s" % (minutes, len(samples), INTERVAL))
    print("  station RSS at %3.0f s       %8.1f MiB" % (at_one[0], mib(at_one[1])))
    print("  station RSS at end (%3.0f s) %8.1f MiB" % (end[0], mib(end[1])))
    print("  station growth %3.0f s..end  %+8.1f MiB" % (at_one[0], mib(end[1] - at_one[1])))
    print("  station peak sampled       %8.1f MiB (at %.0f s); VmHWM %.1f MiB" % (mib(peak[1]), peak[0], mib(hwm)))
    if child_samples:
        child_one = next((s for s in child_samples if s[0] >= 60.0), child_samples[0])
        child_end = child_samples[-1]
        child_peak = max(child_samples, key=lambda s: s[3])
        print("  python child RSS at %3.0f s  %8.1f MiB" % (child_one[0], mib(child_one[3])))
        print("  python child RSS at end    %8.1f MiB" % mib(child_end[3]))
        print("  python child growth        %+8.1f MiB" % mib(child_end[3] - child_one[3]))
        print("  python child peak sampled  %8.1f MiB" % mib(child_peak[3]))
        print("  python child pid(s)        %s%s" % (", ".join(map(str, child_pids)),
                                                     "  (replaced during the run)" if len(child_pids) > 1 else ""))
        missing = len(samples) - len(child_samples)
        if missing:
            print("  python child absent in %d sample(s)" % missing)
    else:
        print("  python child: never seen")
    print("  detections finished        %d (result.jpg rewritten); snapshots taken %d" % (jobs, snapshot_changes))
    print()
    rss_ok = mib(peak[1]) < GOAL_RSS_MIB
    growth_ok = mib(end[1] - at_one[1]) <= GOAL_GROWTH_MIB
    print("  goal: station under %g MB            -> %s (peak %.1f MiB)"
          % (GOAL_RSS_MIB, "met" if rss_ok else "NOT met", mib(peak[1])))
    print("  goal: growth minute 1..end at most %g MB -> %s (%+.1f MiB)"
          % (GOAL_GROWTH_MIB, "met" if growth_ok else "NOT met", mib(end[1] - at_one[1])))
    print("  (MB read as MiB, 1024*1024 bytes)", flush=True)


def close_and_stop(session):
    """The window manager's close, then the simulators; returns the list of processes left behind."""
    problems = []
    if session.station is not None and session.station.poll() is None and session.window:
        session.close_window()
        try:
            status = session.wait_station_exit(30)
            lines = session.log_messages()
            say("station ended with status %d; last log line: %s" % (status, lines[-1] if lines else "(none)"))
            if status != 0:
                problems.append("station exit status %d" % status)
        except driver.DriverError as e:
            problems.append(str(e))
    session.stop_helpers()
    left = session.leftover_processes()
    if left:
        problems.append("left running: %r" % left)
    session.stop_all()
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--station", default=DEFAULT_STATION, help="the built groundstation executable")
    parser.add_argument("--minutes", type=float, default=5.0, help="how long to sample once detection runs")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    if not os.path.isfile(args.station):
        sys.exit("no executable at %s" % args.station)

    driver.unwind_on_signals()

    scratch = tempfile.mkdtemp(prefix="gs-memory-")
    session = driver.Session(os.path.join(scratch, "driver"), shots_dir=os.path.join(scratch, "screenshots"))
    failed = False
    try:
        app = start_session(session, args, scratch)
        snapshot, result = drive_to_detection(session, app)
        samples, jobs, snapshot_changes, child_pids, hwm = sample_loop(session, args.minutes, snapshot, result)
        try:
            say("screenshot at the end: " + session.screenshot(name="end"))
        except Exception as e:  # a missing picture must not hide the figures
            say("screenshot failed: %s" % e)
        summarise(samples, args.minutes, jobs, snapshot_changes, child_pids, hwm)
    except KeyboardInterrupt:
        say("interrupted")
        failed = True
    except driver.DriverError as e:
        say("failed: %s" % e)
        failed = True
        try:
            say("screenshot of the failure: " + session.screenshot(name="failure"))
        except Exception:
            pass
    finally:
        problems = close_and_stop(session)
    for problem in problems:
        say("problem: " + problem)
    if failed or problems or args.keep:
        say("scratch folder kept: %s" % scratch)
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed or problems else 0


if __name__ == "__main__":
    sys.exit(main())
