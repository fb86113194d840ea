"""Sample recognition model package: finds faces with OpenCV's Haar cascade.

The ground station writes the picture's path as data_path into runConfig.ini, runs myProcess() with this
folder as the working directory, and reads result.jpg (the picture with boxes) and result.txt (what was
found; empty when nothing was) from the result folder, result_path, taken from the application root.
"""

import configparser
import os

import cv2

CASCADE_NAME = "haarcascade_frontalface_default.xml"
CASCADE_FOLDERS = [
    getattr(getattr(cv2, "data", None), "haarcascades", ""),
    "/usr/share/opencv4/haarcascades",
    "/usr/share/opencv/haarcascades",
]


def _cascade():
    for folder in CASCADE_FOLDERS:
        path = os.path.join(folder, CASCADE_NAME)
        if folder and os.path.exists(path):
            return cv2.CascadeClassifier(path)
    raise FileNotFoundError("未找到人脸检测模型 " + CASCADE_NAME)


# Loaded once, when the station first imports this package.
FACES = _cascade()


def myProcess():
    config = configparser.ConfigParser()
    config.read("runConfig.ini", encoding="utf-8")
    section = config["config"]
    picture = cv2.imread(section["data_path"])
    if picture is None:
        return "无法读取图片: " + section["data_path"]
    # A relative result folder is taken from the application root, the parent of this folder.
    result_dir = os.path.join(os.path.dirname(os.getcwd()), section.get("result_path", ""))
    os.makedirs(result_dir, exist_ok=True)

    gray = cv2.equalizeHist(cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY))
    faces = FACES.detectMultiScale(gray, scaleFactor=1.1, minNeighbors=5, minSize=(24, 24))
    for (x, y, w, h) in faces:
        cv2.rectangle(picture, (x, y), (x + w, y + h), (0, 200, 0), 3)
    if not cv2.imwrite(os.path.join(result_dir, "result.jpg"), picture):
        return "无法写入结果图片"
    with open(os.path.join(result_dir, "result.txt"), "w", encoding="utf-8") as text:
        text.write("人脸: %d" % len(faces) if len(faces) else "")
    return "success"
