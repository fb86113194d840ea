#!/usr/bin/env python3
"""Simulated flight controller on a pseudo-terminal.

Stands in for the aircraft's Bluetooth serial module: prints the device path to open
(first line of standard output), sends telemetry frames {A...}$, {B...}$ and {C...}$ at a
steady rate, reacts to the ground station's commands with a plausible attitude, and logs
every byte it receives with a time stamp.
"""

import argparse
import datetime
import errno
import math
import os
import random
import select
import signal
import sys
import time
import tty

SUFFIX = b"\\r\\n"
DIRECTIONS = {  # code: (roll change, pitch change) in degrees
    0x41: (5, 0), 0x42: (5, -5), 0x43: (0, -5), 0x44: (-5, -5),
    0x45: (-5, 0), 0x46: (-5, 5), 0x47: (0, 5), 0x48: (5, 5),
}


class Aircraft:
    """Attitude, height and battery that respond to commands and settle back over time."""

    def __init__(self, battery, drain_per_s):
        self.flying = False
        self.roll = 0.0
        self.pitch = 0.0
        self.yaw = 0.0
        self.clock = 0.0
        self.height = 0.0
        self.battery = float(battery)
        self.drain_per_s = drain_per_s
        self.pending = b""

    def receive(self, data):
        """Applies every complete command in data; brace commands may arrive in pieces."""
        events = []
        self.pending += data
        while self.pending:
            first = self.pending[0]
            if first == ord("{"):
                end = self.pending.find(SUFFIX)
                if end < 0:
                    if len(self.pending) > 256:
                        self.pending = b""
                    break
                events.append(self._brace_command(self.pending[:end]))
                self.pending = self.pending[end + len(SUFFIX):]
                continue
            self.pending = self.pending[1:]
            if first in DIRECTIONS:
                d_roll, d_pitch = DIRECTIONS[first]
                self.roll += d_roll
                self.pitch += d_pitch
                events.append("direction %s" % chr(first))
            elif first == 0x18:
                self.height += 0.2
                events.append("climb")
            elif first == 0x19:
                self.height = max(0.0, self.height - 0.2)
                events.append("descend")
        return events

    def _brace_command(self, text):
        if text == b"{M:1}":
            self.flying = True
            self.height = max(self.height, 1.0)
            return "take off"
        if text in (b"{M:2}", b"{M:0}"):
            self.flying = False
            self.height = 0.0
            return "land" if text == b"{M:2}" else "emergency stop"
        return "text %r" % text

    def step(self, dt):
        settle = math.exp(-dt / 1.5)
        self.roll *= settle
        self.pitch *= settle
        if self.flying:
            # A slow heading wander that stays within a readable range on the plot.
            self.clock += dt
            self.yaw = 15.0 * math.sin(self.clock / 6.0)
        drain = self.drain_per_s * (3.0 if self.flying else 1.0)
        self.battery = max(0.0, self.battery - drain * dt)

    def frames(self, tick):
        jitter = (lambda: random.uniform(-0.4, 0.4)) if self.flying else (lambda: 0.0)
        roll = round(self.roll + jitter())
        pitch = round(self.pitch + jitter())
        yaw = round(self.yaw)
        out = [b"{B%d:%d:%d}$" % (roll, pitch, yaw)]
        if tick % 5 == 0:
            current = 2500 if self.flying else 150
            voltage = int(11100 + 1500 * self.battery / 100.0)
            out.append(b"{A%d:%d:%d:%d}$" % (int(self.height * 100), 1 if self.flying else 0, round(self.battery), yaw))
            out.append(b"{C%d:%d:0}$" % (current, voltage))
        return out


def stamp():
    return datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=float, default=20.0, help="attitude frames per second (default 20)")
    parser.add_argument("--log", default="-", help="file for the received-bytes log (default: standard error)")
    parser.add_argument("--battery", type=float, default=87.0, help="battery percentage at start")
    parser.add_argument("--drain", type=float, default=0.02, help="battery percent lost per second on the ground")
    parser.add_argument("--link", help="also make this path a symbolic link to the device")
    args = parser.parse_args()

    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    device = os.ttyname(slave)
    if args.link:
        if os.path.lexists(args.link):
            os.remove(args.link)
        os.symlink(device, args.link)

    log = sys.stderr if args.log == "-" else open(args.log, "a", buffering=1, encoding="utf-8")
    print(device, flush=True)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))

    craft = Aircraft(args.battery, args.drain)
    period = 1.0 / args.rate
    next_send = time.monotonic()
    last = next_send
    tick = 0
    while not stopping:
        timeout = max(0.0, next_send - time.monotonic())
        try:
            ready, _, _ = select.select([master], [], [], timeout)
        except InterruptedError:
            continue
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError as e:
                if e.errno in (errno.EAGAIN, errno.EIO):
                    data = b""
                else:
                    raise
            if data:
                events = craft.receive(data)
                log.write("%s RX %s %r%s\n" % (stamp(), data.hex(" "), data, (" -> " + ", ".join(events)) if events else ""))
        now = time.monotonic()
        if now >= next_send:
            craft.step(now - last)
            last = now
            for frame in craft.frames(tick):
                try:
                    os.write(master, frame)
                except BlockingIOError:
                    pass  # nobody reads the port: drop the frame as a radio link would
            tick += 1
            next_send += period
            if next_send < now:
                next_send = now + period

    if args.link and os.path.islink(args.link):
        os.remove(args.link)
    os.close(master)
    os.close(slave)


if __name__ == "__main__":
    main()
