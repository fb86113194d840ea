#!/usr/bin/env python3
"""One short scripted flight for the headless demo: the station under its own Xvfb, against simulators the
caller started. Connects the flight link, takes off, moves forward, connects the video, runs one detection
and saves screenshots of the home page, the live video page and the waveform page; then closes the
station the way a window manager would.

Usage: demo_flight.py --station EXE --work DIR --device PORT --camera-port N --fc-log FILE
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_driver as driver  # noqa: E402


def say(text):
    print("demo: " + text, flush=True)


def wait_for_detection(session, result_path, clicked_at, before_colour):
    """The job writes its result picture, then the page covers itself with a tinted overlay."""
    driver.wait_until(lambda: os.path.exists(result_path) and os.path.getmtime(result_path) >= clicked_at,
                      90, "the detection result")
    try:
        driver.wait_until(lambda: session.pixel(800, 900) != before_colour, 10, "the detection overlay")
        return True
    except driver.DriverError:
        return False


def fly(session, args):
    session.wait_for_log("主窗口初始化完成")
    driver.wait_until(lambda: session.wifi_scans_done() >= 1, 30, "the start-up Wi-Fi scan")

    say("connecting the flight link " + args.device)
    session.connect_serial(args.device)
    for point, line in (("takeoff", "发送起飞指令"), ("direction_up", "发送方向指令: 向前")):
        start = len(session.log_messages())
        session.click_at(point)
        session.wait_for_log(line, start=start)
        say("sent: " + line)
    # Telemetry fills the battery gauge and the plot within a few frames.
    time.sleep(1.0)
    session.screenshot(os.path.join(args.shots, "home.png"))
    say("saved " + os.path.join(args.shots, "home.png"))

    say("joining Drone-CAM-7F3A and connecting the video")
    session.choose_wifi("Drone-CAM-7F3A")
    verdict = session.connect_video("12345678")
    say(verdict)
    session.click_at("nav_video")
    if verdict.startswith("视频流状态: 已连接"):
        before = session.pixel(800, 900)
        clicked_at = time.time() - 1  # file times have whole-second precision on some file systems
        session.click_at("detect")
        say("detection started (拍照检测); the first one loads the model package")
        result = os.path.join(os.path.dirname(os.path.abspath(args.station)), "model", "results", "result.jpg")
        if wait_for_detection(session, result, clicked_at, before):
            say("detection finished, overlay shown")
        else:
            say("detection finished, but no overlay was seen")
    session.screenshot(os.path.join(args.shots, "video.png"))
    say("saved " + os.path.join(args.shots, "video.png"))

    session.click_at("nav_waveform")
    time.sleep(1.0)
    session.screenshot(os.path.join(args.shots, "waveform.png"))
    say("saved " + os.path.join(args.shots, "waveform.png"))

    say("closing the station")
    session.close_window()
    status = session.wait_station_exit(30)
    lines = session.log_messages()
    say("station ended with status %d; last log line: %s" % (status, lines[-1] if lines else "(none)"))
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--station", required=True)
    parser.add_argument("--work", required=True, help="the station's working directory (config.json, logs)")
    parser.add_argument("--shots", help="where the screenshots go (default: --work)")
    parser.add_argument("--device", required=True,
                        help="what to type into the port box: the simulator's pseudo-terminal or its --link path")
    parser.add_argument("--camera-port", type=int, required=True)
    parser.add_argument("--fc-log", required=True)
    args = parser.parse_args()
    args.shots = args.shots or args.work

    driver.unwind_on_signals()

    session = driver.Session(os.path.join(args.work, "driver"), shots_dir=args.shots)
    session.device = args.device
    session.camera_port = args.camera_port
    session.fc_log = args.fc_log
    status = 1
    try:
        session.start_xvfb()
        say("Xvfb on display %s" % session.display)
        session.start_station(os.path.abspath(args.station), args.work)
        status = fly(session, args)
    except KeyboardInterrupt:
        say("interrupted")
    except driver.DriverError as e:
        say("failed: %s" % e)
        try:
            say("screenshot of the failure: " + session.screenshot(os.path.join(args.shots, "failure.png")))
        except Exception:
            pass
    finally:
        session.stop_all()
    return status


if __name__ == "__main__":
    sys.exit(main())
