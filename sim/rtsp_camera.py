#!/usr/bin/env python3
"""Simulated camera over RTSP: serves a moving test picture at rtsp://127.0.0.1:<port>/stream.

Uses GStreamer's RTSP server (Debian: gir1.2-gst-rtsp-server-1.0, python3-gi,
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good; gstreamer1.0-plugins-ugly for --codec h264). Prints "ready <port>" once listening.
"""

import argparse
import socket

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8554, help="0 picks a free port")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--codec", choices=("jpeg", "h264"), default="jpeg",
                        help="h264 needs x264enc (Debian: gstreamer1.0-plugins-ugly)")
    args = parser.parse_args()
    port = args.port or free_port()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(port))
    factory = GstRtspServer.RTSPMediaFactory()
    # Without format=I420 the JPEG encoder's caps do not negotiate and clients get 503.
    source = ("videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1"
              % (args.width, args.height, args.fps))
    if args.codec == "h264":
        # As a flying camera sends it: no B-frames, a key picture every second, parameter sets repeated.
        encode = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d ! video/x-h264,profile=baseline"
                  " ! rtph264pay name=pay0 pt=96 config-interval=1" % args.fps)
    else:
        encode = "jpegenc ! rtpjpegpay name=pay0 pt=26"
    factory.set_launch("( %s ! %s )" % (source, encode))
    factory.set_shared(True)
    server.get_mount_points().add_factory("/stream", factory)
    server.attach(None)
    print("ready %d" % port, flush=True)
    try:
        GLib.MainLoop().run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
