#!/usr/bin/env python3
"""Simulated aircraft camera: an MJPEG-over-HTTP server on 127.0.0.1.

Serves multipart/x-mixed-replace JPEG frames at a fixed rate, drawing a moving picture with a
frame counter and a time stamp. Each frame also carries its number and its capture time (ms since
the epoch, low 32 bits) as two rows of black and white squares in the top-left corner, so that a
receiver can measure how far behind the live picture it is. Prints "ready <port>" once listening.

Failure modes for tests: --stall (accept, send nothing), --stall-after N (send N frames, then keep
the connection open and silent), --drop-after N (close the connection after N frames).
"""

import argparse
import http.server
import socketserver
import sys
import threading
import time

import cv2
import numpy as np

BOUNDARY = b"frame"
BITS = 32
CELL = 12  # pixels per square of the frame-number code


def draw(width, height, number, now):
    """One picture of the moving scene; its top-left corner encodes number and capture time."""
    x = np.linspace(0, 255, width, dtype=np.float32)
    phase = (number * 3) % 256
    frame = np.empty((height, width, 3), np.uint8)
    frame[:, :, 0] = ((x + phase) % 256).astype(np.uint8)
    frame[:, :, 1] = np.linspace(40, 200, height, dtype=np.uint8)[:, None]
    frame[:, :, 2] = 255 - frame[:, :, 0]
    cx = int((width / 2) + (width / 3) * np.sin(number / 30.0))
    cy = int((height / 2) + (height / 4) * np.cos(number / 45.0))
    cv2.circle(frame, (cx, cy), max(10, height // 10), (255, 255, 255), -1)
    stamp = time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % int((now % 1) * 1000)
    cv2.putText(frame, "#%d  %s" % (number, stamp), (10, height - 20), cv2.FONT_HERSHEY_SIMPLEX,
                max(0.5, height / 600.0), (0, 0, 0), 2, cv2.LINE_AA)
    millis = int(now * 1000) & 0xFFFFFFFF
    for row, value in enumerate((number & 0xFFFFFFFF, millis)):
        for bit in range(BITS):
            level = 255 if (value >> (BITS - 1 - bit)) & 1 else 0
            y0, x0 = row * CELL, bit * CELL
            frame[y0:y0 + CELL, x0:x0 + CELL] = level
    return frame


class Camera:
    """Produces frames at the configured rate, shared by every client; each client gets the newest."""

    def __init__(self, width, height, fps):
        self.width, self.height, self.fps = width, height, fps
        self.cond = threading.Condition()
        self.jpeg = None
        self.number = -1
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        period = 1.0 / self.fps
        due = time.monotonic()
        number = 0
        while True:
            now = time.time()
            ok, data = cv2.imencode(".jpg", draw(self.width, self.height, number, now),
                                    [cv2.IMWRITE_JPEG_QUALITY, 80])
            with self.cond:
                self.jpeg, self.number = data.tobytes(), number
                self.cond.notify_all()
            number += 1
            due += period
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                due = time.monotonic()

    def next_frame(self, after):
        with self.cond:
            self.cond.wait_for(lambda: self.number > after)
            return self.number, self.jpeg


def make_handler(args, camera):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, fmt, *a):
            if args.verbose:
                sys.stderr.write("camera: " + fmt % a + "\n")

        def do_GET(self):
            if self.path.split("?")[0] != args.path:
                self.send_error(404)
                return
            if args.stall:
                time.sleep(3600)
                return
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + BOUNDARY.decode())
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            sent, last = 0, -1
            try:
                while True:
                    if args.drop_after is not None and sent >= args.drop_after:
                        return
                    if args.stall_after is not None and sent >= args.stall_after:
                        time.sleep(3600)
                        return
                    last, jpeg = camera.next_frame(last)
                    if args.garbage:
                        jpeg = b"\xff\xd8" + bytes(range(256)) * 8 + b"\xff\xd9"
                    self.wfile.write(b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\nContent-Length: "
                                     + str(len(jpeg)).encode() + b"\r\n\r\n" + jpeg + b"\r\n")
                    self.wfile.flush()
                    sent += 1
            except (BrokenPipeError, ConnectionResetError):
                return

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8081, help="0 picks a free port")
    parser.add_argument("--path", default="/stream")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--stall", action="store_true", help="accept connections and send nothing")
    parser.add_argument("--stall-after", type=int, help="go silent after this many frames")
    parser.add_argument("--drop-after", type=int, help="close the connection after this many frames")
    parser.add_argument("--garbage", action="store_true", help="send parts that are not valid JPEG pictures")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    camera = Camera(args.width, args.height, args.fps)
    server = Server(("127.0.0.1", args.port), make_handler(args, camera))
    print("ready %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
