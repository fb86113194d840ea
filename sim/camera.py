#!/usr/bin/env python3
"""Simulated aircraft camera: an MJPEG-over-HTTP server on 127.0.0.1.

Serves multipart/x-mixed-replace JPEG frames at a fixed rate, drawing a moving picture with a
frame counter and a time stamp. Each frame also carries its number and its capture time (ms since
the epoch, low 32 bits) as two rows of black and white squares in the top-left corner, so that a
receiver can measure how far behind the live picture it is. Prints "ready <port>" once listening.

Failure modes for tests: --stall (accept, send nothing), --stall-after N (send N frames, then keep
the connection open and silent), --drop-after N (close the connection after N frames); damaged parts
(--damage-every, --empty-every, --wrong-length-every N: one part in N). Outages on command, one word a
line on standard input: "stall" (every connection goes silent), "resume", "drop" (close every
connection and stop listening), "back" (listen again on the same port); each is answered "ok <word>".
"await-client" is answered "ok await-client" once a client has asked for the stream (at most 10 s later).
Or on a schedule: --outage-every S --outage-for D --outage-kind stall|drop.
"""

import argparse
import hashlib
import http.server
import os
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


class Outage:
    """What the camera's network does now: "up", "stall" (connections silent) or "drop" (none)."""

    def __init__(self):
        self.cond = threading.Condition()
        self.mode = "up"

    def set(self, mode):
        with self.cond:
            self.mode = mode
            self.cond.notify_all()

    def wait_while_stalled(self):
        """Blocks while stalled; False when the connection is to be closed."""
        with self.cond:
            self.cond.wait_for(lambda: self.mode != "stall")
            return self.mode == "up"


class Clients:
    """Counts the requests for the stream, so that a test can wait until one is being served."""

    def __init__(self):
        self.cond = threading.Condition()
        self.count = 0

    def arrived(self):
        with self.cond:
            self.count += 1
            self.cond.notify_all()

    def await_one(self, timeout):
        with self.cond:
            return self.cond.wait_for(lambda: self.count > 0, timeout)


def damage(jpeg, number, args):
    """The part as sent: the picture, or a damaged part when this frame is one of the chosen ones."""
    def chosen(every):
        return every and number % every == every - 1
    if chosen(args.damage_every):
        # The header tables overwritten with noise: no decoder can make a picture of it.
        noisy = bytearray(jpeg)
        noisy[2:min(len(noisy) - 2, 600)] = os.urandom(min(len(noisy) - 2, 600) - 2)
        return bytes(noisy), len(noisy)
    if chosen(args.empty_every):
        return b"", 0
    if chosen(args.wrong_length_every):
        return jpeg, len(jpeg) + 100
    return jpeg, len(jpeg)


def make_handler(args, camera, outage, clients):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, fmt, *a):
            if args.verbose:
                sys.stderr.write("camera: " + fmt % a + "\n")

        def do_GET(self):
            if self.path.split("?")[0] != args.path:
                self.send_error(404)
                return
            clients.arrived()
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
                    if not outage.wait_while_stalled():
                        return
                    if args.drop_after is not None and sent >= args.drop_after:
                        return
                    if args.stall_after is not None and sent >= args.stall_after:
                        time.sleep(3600)
                        return
                    last, jpeg = camera.next_frame(last)
                    if args.garbage:
                        jpeg = b"\xff\xd8" + bytes(range(256)) * 8 + b"\xff\xd9"
                    body, length = damage(jpeg, last, args)
                    self.wfile.write(b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\nContent-Length: "
                                     + str(length).encode() + b"\r\n\r\n" + body + b"\r\n")
                    self.wfile.flush()
                    if args.sent_log:
                        with open(args.sent_log, "a") as log:
                            log.write(hashlib.sha1(body).hexdigest() + "\n")
                    sent += 1
            except (BrokenPipeError, ConnectionResetError):
                return

    return Handler


class Listener:
    """The listening socket, which a drop closes and "back" opens again on the same port."""

    def __init__(self, port, handler):
        self.handler = handler
        self.server = Server(("127.0.0.1", port), handler)
        self.port = self.server.server_address[1]
        self._serve()

    def _serve(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def reopen(self):
        self.server = Server(("127.0.0.1", self.port), self.handler)
        self._serve()


def apply(word, outage, listener):
    """Carries out one outage command; False for an unknown word."""
    if word in ("stall", "resume"):
        outage.set("stall" if word == "stall" else "up")
    elif word == "drop" and outage.mode != "drop":
        outage.set("drop")
        listener.close()
    elif word == "back" and outage.mode == "drop":
        listener.reopen()
        outage.set("up")
    elif word not in ("drop", "back"):
        return False
    return True


def schedule(args, outage, listener):
    """Outages of --outage-for seconds every --outage-every seconds, for the demo."""
    while True:
        time.sleep(args.outage_every)
        apply(args.outage_kind, outage, listener)
        time.sleep(args.outage_for)
        apply("resume" if args.outage_kind == "stall" else "back", outage, listener)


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
    parser.add_argument("--sent-log", help="append the SHA-1 of every part sent to this file, one a line")
    parser.add_argument("--garbage", action="store_true", help="send parts that are not valid JPEG pictures")
    parser.add_argument("--damage-every", type=int, help="one part in N has its picture header destroyed")
    parser.add_argument("--empty-every", type=int, help="one part in N is empty")
    parser.add_argument("--wrong-length-every", type=int, help="one part in N announces a wrong length")
    parser.add_argument("--outage-every", type=float, help="seconds between scheduled outages")
    parser.add_argument("--outage-for", type=float, default=3.0, help="seconds each scheduled outage lasts")
    parser.add_argument("--outage-kind", choices=("stall", "drop"), default="stall")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    camera = Camera(args.width, args.height, args.fps)
    outage = Outage()
    clients = Clients()
    listener = Listener(args.port, make_handler(args, camera, outage, clients))
    print("ready %d" % listener.port, flush=True)
    if args.outage_every:
        threading.Thread(target=schedule, args=(args, outage, listener), daemon=True).start()
    try:
        for line in sys.stdin:
            word = line.strip()
            if word == "await-client":
                print(("ok " if clients.await_one(10) else "no client ") + word, flush=True)
            elif word:
                print(("ok " if apply(word, outage, listener) else "unknown ") + word, flush=True)
        # Standard input closed (a demo in the background): keep serving until stopped.
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
