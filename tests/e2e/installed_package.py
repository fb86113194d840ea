#!/usr/bin/env python3
"""The installed Debian package as an unprivileged user meets it: the command `groundstation` started as
that user under its own Xvfb takes a photo, runs one detection on the live video and one picture
recognition on a chosen file; then a second user recognises a picture too. Every file the station writes
must be the user's own, in the user's data folder, and the installed folder must stay as installed.

Run by installed_package.sh (as root) after it installed the package and created the users.
Usage: installed_package.py --user NAME [--second-user NAME] --scratch DIR
"""

import argparse
import glob
import os
import pwd
import shutil
import subprocess
import sys
import traceback

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_driver as driver  # noqa: E402
from test_e2e import Checks, photo_size  # noqa: E402

INSTALLED = "/opt/groundstation"
RUNUSER = shutil.which("runuser") or "/usr/sbin/runuser"
CAMERA_SIZE = (640, 480)
# Relative to the main window's top left corner at 1600x1000, read off screenshots.
POINTS = {
    "nav_pictures": (100, 270),
    "picture_area": (426, 436),
    "recognize": (680, 426),
}


def tree(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(base, name), folder) for name in dirs + files]
    return sorted(found)


def owned_by(path, uid):
    """Every file and folder at or under path that the user does not own."""
    strangers = []
    for base, dirs, files in os.walk(path):
        for name in [base] + [os.path.join(base, n) for n in dirs + files]:
            if os.lstat(name).st_uid != uid:
                strangers.append(name)
    return strangers


def point_into(session, window):
    """Puts the pointer over a window: with no window manager the keyboard goes where the pointer is, and
    a dialog the station shows is not always given the focus."""
    (x, y), (width, height) = session.geometry(window)
    session.xdotool("mousemove", "--sync", x + width // 2, y + height // 2)


def take_photo(session):
    """拍照 on the live video page, and the message box that follows confirmed; returns the logged path."""
    start = len(session.log_messages())
    session.click_at("capture")
    index = session.wait_for_log(lambda m: m.startswith("照片已保存: "), start=start)
    box = session.wait_for_named_window("成功")
    point_into(session, box)
    session.key("Return")
    session.wait_window_gone(box, what="the message box to close")
    return session.log_messages()[index][len("照片已保存: "):]


class UserStation:
    """The station of one user: started through /usr/bin/groundstation, as a desktop icon would."""

    def __init__(self, session, user):
        self.session = session
        self.user = pwd.getpwnam(user)
        self.data_dir = os.path.join(self.user.pw_dir, ".local", "share", "groundstation")

    def start(self, camera_port):
        os.makedirs(self.data_dir, exist_ok=True)
        driver.write_config(self.data_dir, camera_port)
        subprocess.run(["chown", "-R", "%d:%d" % (self.user.pw_uid, self.user.pw_gid),
                        os.path.join(self.user.pw_dir, ".local")], check=True)
        session = self.session
        env = session.env()
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME",
                     "PYTHONDONTWRITEBYTECODE"):
            env.pop(name, None)
        session.station_cwd = self.data_dir
        session._log_baseline = 0
        session.station_err = os.path.join(session.work_dir, "station-%s.err" % self.user.pw_name)
        session.station = session._start(
            "station", [RUNUSER, "-u", self.user.pw_name, "--", "/usr/bin/groundstation"], env=env,
            cwd=self.user.pw_dir, stdout=open(session.station_err + ".out", "wb"),
            stderr=open(session.station_err, "wb"))
        session.find_window()
        session.wait_for_log("主窗口初始化完成")

    def recognise_picture(self, picture):
        """图像识别: the picture chosen in the file dialog by typing its path, then 开始识别."""
        session = self.session
        result = os.path.join(self.data_dir, "model", "results", "result.jpg")
        session.click(*POINTS["nav_pictures"])
        known = session.app_windows()
        session.click(*POINTS["picture_area"])
        dialog = session.wait_for_new_window(known, what="the file dialog")
        point_into(session, dialog)
        session.type_text(picture)
        session.key("Return")
        session.wait_window_gone(dialog, what="the file dialog to close")
        session.click(*POINTS["recognize"])
        driver.wait_until(lambda: os.path.exists(result), 90, "the recognition's result picture")
        return result

    def close(self):
        self.session.close_window()
        return self.session.wait_station_exit(30)


def check_log(checks, session, user):
    records = session.log_records()
    messages = [message for _, message in records]
    bad = [record for record in records if record[0] in ("ERROR", "CRITICAL")]
    checks.check(not bad, "%s: no ERROR or CRITICAL in the log" % user, "found %r" % bad[:3])
    checks.check(messages[-1:] == ["程序退出"], "%s: the log ends with 程序退出" % user, "last %r" % messages[-3:])
    return messages


def first_user(session, checks, station, picture):
    station.start(session.camera_port)
    # The start-up scan fills the network list; a click before it ends would meet "正在扫描...".
    driver.wait_until(lambda: session.wifi_scans_done() >= 1, 30, "the start-up Wi-Fi scan")
    session.scan_wifi()
    session.choose_wifi("Drone-CAM-7F3A")
    verdict = session.connect_video("12345678")
    checks.check(verdict == "视频流状态: 已连接 - 视频流连接成功", "the video stream connected", verdict)

    session.click_at("nav_video")
    photo = take_photo(session)
    photo_path = os.path.join(station.data_dir, photo)
    checks.check(photo.startswith("data/") and photo_size(photo_path) == CAMERA_SIZE,
                 "the photo is a camera picture in the user's data folder", "logged %r" % photo)

    detected = os.path.join(station.data_dir, "model", "results", "result.jpg")
    session.click_at("detect")
    driver.wait_until(lambda: os.path.exists(detected), 90, "the detection's result picture")
    checks.check(photo_size(os.path.join(station.data_dir, "data", "detect.jpg")) == CAMERA_SIZE,
                 "the detection snapshot is in the user's data folder")
    os.remove(detected)

    result = station.recognise_picture(picture)
    checks.check(photo_size(result) == photo_size(picture), "the picture was recognised into the user's folder")
    status = station.close()
    checks.check(status == 0, "the first user's station ended with status 0", "status %r" % status)
    messages = check_log(checks, session, station.user.pw_name)
    where = "模型与快照目录: %s (模型包复制自 %s/model)" % (station.data_dir, INSTALLED)
    checks.check(where in messages, "the log names the user's folder and the installed package", where)


def second_user(session, checks, station, picture):
    station.start(session.camera_port)
    result = station.recognise_picture(picture)
    checks.check(photo_size(result) == photo_size(picture), "the second user's picture was recognised")
    status = station.close()
    checks.check(status == 0, "the second user's station ended with status 0", "status %r" % status)
    check_log(checks, session, station.user.pw_name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--user", required=True)
    parser.add_argument("--second-user")
    parser.add_argument("--scratch", required=True)
    args = parser.parse_args()

    work = os.path.join(args.scratch, "driver")
    os.makedirs(work, exist_ok=True)
    session = driver.Session(work, shots_dir=os.path.join(args.scratch, "screenshots"))
    # The stand-in Wi-Fi commands and their records where the users can reach them.
    wifi = os.path.join(args.scratch, "wifi")
    shutil.copytree(os.path.join(driver.ROOT, "sim", "wifi"), wifi)
    for folder in (args.scratch, work, wifi, session._bin_dir):
        os.chmod(folder, 0o777)
    checks = Checks(session)
    installed_before = tree(INSTALLED)
    users = [UserStation(session, args.user)]
    if args.second_user:
        users.append(UserStation(session, args.second_user))
    try:
        session.start_xvfb()
        session.start_camera(size=CAMERA_SIZE)
        real_env = session.env

        def env(**extra):
            values = real_env(**extra)
            values["PATH"] = os.pathsep.join([wifi, session._bin_dir, "/usr/local/bin:/usr/bin:/bin"])
            return values

        session.env = env
        picture = os.path.join(args.scratch, "picture.jpg")
        subprocess.run(["/usr/bin/python3", "-c", "import cv2, numpy; cv2.imwrite(%r, numpy.full((90, 120, 3), 200, "
                        "numpy.uint8))" % picture], check=True)
        os.chmod(picture, 0o644)
        first_user(session, checks, users[0], picture)
        if len(users) > 1:
            second_user(session, checks, users[1], picture)
    except Exception:
        traceback.print_exc()
        checks.check(False, "the scripted sessions ran to their end")
    finally:
        session.stop_helpers()
        if session.station is not None and session.station.poll() is None:
            checks.shoot("station-still-running")
            checks.check(False, "the station was still running at the end")
        left = session.leftover_processes()
        checks.check(not left, "no process started by the test remains", "still running: %r" % left)
        session.stop_all()

    for station in users:
        name = station.user.pw_name
        if not checks.check(os.path.isdir(station.data_dir), "%s: the data folder was made" % name):
            continue
        strangers = owned_by(station.data_dir, station.user.pw_uid)
        checks.check(not strangers, "%s: everything in the data folder is the user's own" % name,
                     "not the user's: %r" % strangers[:5])
    checks.check(tree(INSTALLED) == installed_before, "nothing was written into %s" % INSTALLED,
                 "before %r, after %r" % (installed_before, tree(INSTALLED)))
    if checks.failures:
        print("\n%d check(s) failed: %s" % (len(checks.failures), "; ".join(checks.failures)))
        for path in checks.screenshots + glob.glob(os.path.join(work, "station-*.err")):
            print("see: %s" % path)
        return 1
    print("installed package session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
