#!/usr/bin/env python3
"""End to end: the real station under its own Xvfb, against the simulated flight controller, camera and
Wi-Fi commands, driven through its window with the mouse and keyboard. The aircraft's link drops once on
the way: the station must reconnect by itself, and the next command must reach the aircraft.

Usage: test_e2e.py --station PATH/TO/groundstation [--keep]
Exits 0 when every check passed; prints each check, and on failure the screenshots and the scratch folder.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_driver as driver  # noqa: E402

# What the aircraft must receive for take-off, one forward move, one climb and landing, in that order:
# the brace commands end in backslash-r backslash-n as text, the moves are single bytes.
EXPECTED_BYTES = b"{M:1}\\r\\n" + b"A" + b"\x18" + b"{M:2}\\r\\n"
# After the link has dropped and come back: landing once more.
LANDING = b"{M:2}\\r\\n"
CAMERA_SIZE = (640, 480)


class Checks:
    def __init__(self, session):
        self.session = session
        self.failures = []
        self.screenshots = []

    def check(self, ok, what, detail=""):
        print("%s: %s%s" % ("ok" if ok else "FAILED", what, "" if ok or not detail else " -- " + detail), flush=True)
        if not ok:
            self.failures.append(what)
            self.shoot("failed")
        return ok

    def shoot(self, name):
        if self.session.display and self.session.processes and self.session.processes[0][1].poll() is None:
            try:
                self.screenshots.append(self.session.screenshot(name=name))
            except Exception as e:  # a screenshot must not hide the failure it documents
                print("screenshot failed: %s" % e, flush=True)


def photo_size(path):
    import cv2  # Debian's interpreter runs this test; it has OpenCV
    picture = cv2.imread(path)
    return None if picture is None else (picture.shape[1], picture.shape[0])


def fly(session, checks):
    messages = session.log_messages

    origin_size = (session.origin, session.size)
    checks.check(origin_size == ((100, 100), (1600, 1000)), "the main window is at 100,100 and 1600x1000",
                 "found %r" % (origin_size,))
    session.wait_for_log("主窗口初始化完成")
    # The start-up scan fills the network list; clicks before it ends would meet "正在扫描...".
    driver.wait_until(lambda: session.wifi_scans_done() >= 1, 30, "the start-up Wi-Fi scan")

    # The flight link, by typing the simulator's fixed link path into the port box.
    session.connect_serial(session.link)
    for point, line in (("takeoff", "发送起飞指令"), ("direction_up", "发送方向指令: 向前"),
                        ("altitude_up", "发送高度指令: 上升"), ("landing", "发送降落指令")):
        start = len(messages())
        session.click_at(point)
        session.wait_for_log(line, start=start)
    # The link writes from its own thread; the bytes arrive a little after the log line.
    try:
        driver.wait_until(lambda: len(session.received_bytes()) >= len(EXPECTED_BYTES), 15,
                          "the aircraft to receive every command")
    except driver.DriverError:
        pass
    received = session.received_bytes()
    checks.check(received == EXPECTED_BYTES, "the aircraft received exactly %r" % EXPECTED_BYTES,
                 "received %r" % received)
    with open(session.fc_log, encoding="utf-8") as rx_log:
        events = [line.split(" -> ", 1)[1].strip() for line in rx_log if " -> " in line]
    checks.check(events == ["take off", "direction A", "climb", "land"],
                 "the aircraft understood take-off, forward, climb, landing", "events %r" % events)

    # The aircraft's link drops (the pseudo-terminal closes) and returns 2 s later behind the same path.
    start = len(messages())
    session.pull_plug()
    lost = session.wait_for_log("串口连接中断，正在重连: " + session.link, start=start, level="WARNING")
    checks.shoot("reconnecting")
    back_prefix = "串口已重新连接: %s (第 " % session.link
    back = session.wait_for_log(lambda m: m.startswith(back_prefix) and m.endswith("次尝试)"), timeout=60,
                                start=lost + 1, level="INFO")
    checks.shoot("reconnected")
    # The loss raises one error box, however many retries failed while the link was away; the retries
    # and the reconnection went on behind it.
    boxes = sorted(session.app_windows() - {session.window})
    titles = [session.xdotool("getwindowname", box, check=False).strip() for box in boxes]
    checks.check(titles == ["串口错误"], "one 串口错误 box for the loss, and no other", "found %r" % titles)
    for box in boxes:
        session.xdotool("windowactivate", "--sync", box, check=False)
        session.key("Return")
        session.wait_window_gone(box, what="the message box to close")
    session.click_at("landing")
    session.wait_for_log("发送降落指令", start=back + 1)
    try:
        driver.wait_until(lambda: len(session.received_bytes()) >= len(EXPECTED_BYTES + LANDING), 15,
                          "the aircraft to receive the landing after the reconnection")
    except driver.DriverError:
        pass
    received = session.received_bytes()
    checks.check(received == EXPECTED_BYTES + LANDING,
                 "after the reconnection the aircraft received exactly one more landing, and nothing again",
                 "received %r" % received)
    fc_lines = session.flight_controller_lines()
    events = [line.split(" -> ", 1)[1].strip() for line in fc_lines if " -> " in line]
    returned = session.flight_controller_events("back")
    last_rx = max([i for i, line in enumerate(fc_lines) if " RX " in line], default=-1)
    checks.check(events[-1:] == ["land"] and returned and last_rx > returned[-1],
                 "the aircraft landed through the link that came back", "events %r, back at %r, last RX at %d"
                 % (events, returned, last_rx))

    # Keys, through the X server: the focus is on the 降落 button just clicked, yet Space is an emergency
    # stop; T takes off only when held; a held W flies forward, repeating, and stops on release.
    before = len(session.received_bytes())
    start = len(messages())
    session.key("space")
    session.wait_for_log("发送紧急停止指令", start=start)
    session.xdotool("keydown", "t")
    time.sleep(0.8)
    session.xdotool("keyup", "t")
    session.wait_for_log("发送起飞指令", start=start)
    session.xdotool("keydown", "w")
    time.sleep(0.45)
    session.xdotool("keyup", "w")
    session.wait_for_log("发送方向指令: 向前", start=start)
    time.sleep(0.5)
    keyed = session.received_bytes()[before:]
    moves = keyed[len(b"{M:0}\\r\\n{M:1}\\r\\n"):]
    checks.check(keyed.startswith(b"{M:0}\\r\\n{M:1}\\r\\n") and len(moves) >= 2 and moves == b"A" * len(moves),
                 "keys: Space stopped, a held T took off, a held W flew forward repeatedly", "received %r" % keyed)
    time.sleep(0.5)
    checks.check(session.received_bytes()[before:] == keyed, "nothing more after W was released")

    # The video, through the sidebar: scan, choose the camera's network, its password, connect.
    session.scan_wifi()
    session.choose_wifi("Drone-CAM-7F3A")
    verdict = session.connect_video("12345678")
    calls = session.wifi_calls()
    joins = [call[:6] for call in calls if call[1:3] == ["connection", "up"]]
    checks.check(joins == [["nmcli", "connection", "up", "id", "Drone-CAM-7F3A", "passwd-file"]],
                 "the station joined Drone-CAM-7F3A with its password", "joins %r" % joins)
    checks.check(not any("12345678" in argument for call in calls for argument in call),
                 "the password was on no command line", "calls %r" % calls)
    checks.check("正在连接视频流: http://127.0.0.1:%d/stream" % session.camera_port in messages(),
                 "the station opened the camera's loopback address")
    checks.check(verdict == "视频流状态: 已连接 - 视频流连接成功", "the video stream connected", verdict)

    # A photo from the live video page.
    session.click_at("nav_video")
    photo = session.take_photo()
    photo_path = os.path.join(session.station_cwd, photo)
    checks.check(os.path.dirname(os.path.normpath(photo)) == "data" and os.path.isfile(photo_path),
                 "the photo was saved in the data folder", "logged path %r" % photo)
    if os.path.isfile(photo_path):
        size = photo_size(photo_path)
        checks.check(size == CAMERA_SIZE, "the photo is a %dx%d camera picture" % CAMERA_SIZE, "read %r" % (size,))
    saved = sorted(os.listdir(os.path.join(session.station_cwd, "data")))
    checks.check(saved == [os.path.basename(photo)], "one photo, and only it, is in the data folder",
                 "found %r" % saved)
    checks.shoot("before-close")

    # A window manager's close request.
    session.close_window()
    status = session.wait_station_exit(30)
    checks.check(status == 0, "the station ended with status 0 after the close request", "status %r" % status)
    lines = messages()
    checks.check(bool(lines) and lines[-1] == "程序退出", "the log ends with 程序退出",
                 "last lines %r" % lines[-3:])
    checks.check(lines.count("程序退出") == 1, "程序退出 was logged once", "count %d" % lines.count("程序退出"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--station", required=True, help="the built groundstation executable")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder even when every check passes")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="gs-e2e-")
    session = driver.Session(os.path.join(scratch, "driver"), shots_dir=os.path.join(scratch, "screenshots"))
    checks = Checks(session)
    try:
        session.start_xvfb()
        session.start_flight_controller()
        session.start_camera(size=CAMERA_SIZE)
        executable = driver.prepare_app_dir(args.station, os.path.join(scratch, "app"))
        work = os.path.join(scratch, "work")
        driver.write_config(work, session.camera_port)
        session.start_station(executable, work)
        fly(session, checks)
    except Exception:
        traceback.print_exc()
        checks.check(False, "the scripted session ran to its end")
    finally:
        if session.station is not None and session.station.poll() is None:
            checks.shoot("station-still-running")
        # Everything this test started, the station's own children included, must end with it.
        session.stop_helpers()
        if session.station is not None and session.station.poll() is None:
            checks.check(False, "the station was still running at the end")
        left = session.leftover_processes()
        checks.check(not left, "no process started by the test remains", "still running: %r" % left)
        session.stop_all()

    if checks.failures:
        print("\n%d check(s) failed: %s" % (len(checks.failures), "; ".join(checks.failures)))
        for path in checks.screenshots:
            print("screenshot: %s" % path)
        for name in ("station.err", "flight_controller.log", "flight_controller.out", "wifi-calls"):
            print("%s: %s" % (name, os.path.join(session.work_dir, name)))
        print("scratch folder kept: %s" % scratch)
        return 1
    if args.keep:
        print("scratch folder kept: %s" % scratch)
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    print("end-to-end session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
