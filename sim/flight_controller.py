#!/usr/bin/env python3
"""Simulated flight controller on a pseudo-terminal.

Stands in for the aircraft's Bluetooth serial module: prints the device path to open
(first line of standard output), sends telemetry frames {A...}$, {B...}$ and {C...}$ at a
steady rate, reacts to the ground station's commands with a plausible attitude, and logs
every byte it receives with a time stamp.

It can also fail the way a radio link does, on a signal or at a set time:
  SIGUSR1 (or --silent-at T)  goes silent for --silence-seconds: no frames are sent, but received
                              bytes are still read and logged; then the frames resume.
  SIGUSR2 (or --drop-at T)    drops the link: closes the pseudo-terminal (the ground station's open
                              port gets a hang-up) and removes the --link path; after --outage-seconds
                              it opens a new pseudo-terminal, points --link at it and prints
                              "back DEVICE" on standard output. Bytes received before the drop are
                              forgotten; battery and attitude carry on.
Each of these is logged as an EVENT line (silent, resumed, dropped, back DEVICE) in the
received-bytes log. SIGTERM or SIGINT ends it and removes the --link path.

With --tcp PORT or --udp PORT it stands in for a Wi-Fi serial bridge instead: the same frames over a
TCP server (one station at a time) or over UDP (frames go to --udp-to PORT, or else to whoever sent
the last datagram) on
127.0.0.1, and the first line of standard output is the address to type, tcp://127.0.0.1:PORT or
udp://127.0.0.1:PORT (PORT 0 picks a free port). A drop closes the connection (TCP) or the socket
and stops listening for the outage; "back ADDRESS" follows as for the pseudo-terminal.
"""

import argparse
import datetime
import errno
import math
import os
import random
import select
import signal
import socket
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


def point_link(link, device):
    """Points link at device in one step: a reader never finds the path missing or half made."""
    temporary = "%s.%d.tmp" % (link, os.getpid())
    if os.path.lexists(temporary):
        os.remove(temporary)
    os.symlink(device, temporary)
    os.replace(temporary, link)


def open_terminal():
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    # The slave stays open here so that the master reads no EIO while no station has the port open.
    return master, slave, os.ttyname(slave)


class Terminal:
    """The pseudo-terminal: what the Bluetooth serial module looks like to the station."""

    def __init__(self, link):
        self.link = link
        self.master = self.slave = None

    def open(self):
        self.master, self.slave, device = open_terminal()
        if self.link:
            point_link(self.link, device)
        return device

    def close(self):
        # The path goes first, so that a station reacting to the hang-up finds nothing to reopen.
        if self.link and os.path.islink(self.link):
            os.remove(self.link)
        # Closing the master hangs up the station's end; a command cut short by it is forgotten.
        if self.master is not None:
            os.close(self.master)
            os.close(self.slave)
        self.master = self.slave = None

    def watched(self):
        return [] if self.master is None else [self.master]

    def readable(self, ready):
        if self.master is None or self.master not in ready:
            return b""
        try:
            return os.read(self.master, 4096)
        except OSError as e:
            if e.errno in (errno.EAGAIN, errno.EIO):
                return b""
            raise

    def send(self, frame):
        if self.master is None:
            return
        try:
            os.write(self.master, frame)
        except BlockingIOError:
            pass  # nobody reads the port: drop the frame as a radio link would


class TcpBridge:
    """A Wi-Fi serial bridge in TCP server mode: one station connected at a time."""

    def __init__(self, port):
        self.port = port
        self.server = self.client = None

    def open(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", self.port))
        self.server.listen(1)
        self.server.setblocking(False)
        # The same port again after a drop, so that the station's address still holds.
        self.port = self.server.getsockname()[1]
        return "tcp://127.0.0.1:%d" % self.port

    def close(self):
        for sock in (self.client, self.server):
            if sock is not None:
                sock.close()
        self.server = self.client = None

    def watched(self):
        return [s for s in (self.server, self.client) if s is not None]

    def readable(self, ready):
        if self.server is not None and self.server in ready:
            client, _ = self.server.accept()
            client.setblocking(False)
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.client is not None:
                self.client.close()  # a new station takes over, as a bridge's single client slot does
            self.client = client
        if self.client is None or self.client not in ready:
            return b""
        try:
            data = self.client.recv(4096)
        except BlockingIOError:
            return b""
        except ConnectionResetError:
            data = b""
        if not data:
            # The station went away: wait for the next one.
            self.client.close()
            self.client = None
        return data

    def send(self, frame):
        if self.client is None:
            return
        try:
            self.client.send(frame)
        except (BlockingIOError, BrokenPipeError, ConnectionResetError):
            pass


class UdpBridge:
    """A Wi-Fi serial bridge in UDP mode: frames go to a fixed port (--udp-to), or else to the address
    the last datagram came from."""

    def __init__(self, port, send_to):
        self.port = port
        self.sock = None
        self.send_to = send_to
        self.peer = None

    def open(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", self.port))
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        return "udp://127.0.0.1:%d" % self.port

    def close(self):
        if self.sock is not None:
            self.sock.close()
        self.sock = None
        self.peer = None

    def target(self):
        if self.send_to is not None:
            return ("127.0.0.1", self.send_to)
        return self.peer

    def watched(self):
        return [] if self.sock is None else [self.sock]

    def readable(self, ready):
        if self.sock is None or self.sock not in ready:
            return b""
        try:
            data, self.peer = self.sock.recvfrom(65536)
        except (BlockingIOError, ConnectionRefusedError):
            return b""
        return data

    def send(self, frame):
        if self.sock is None or self.target() is None:
            return
        try:
            self.sock.sendto(frame, self.target())
        except (BlockingIOError, ConnectionRefusedError):
            pass


def seconds(text):
    value = float(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative: %s" % text)
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rate", type=float, default=20.0, help="attitude frames per second (default 20)")
    parser.add_argument("--log", default="-", help="file for the received-bytes log (default: standard error)")
    parser.add_argument("--battery", type=float, default=87.0, help="battery percentage at start")
    parser.add_argument("--drain", type=float, default=0.02, help="battery percent lost per second on the ground")
    parser.add_argument("--link", help="also make this path a symbolic link to the device (re-pointed after a drop)")
    parser.add_argument("--silence-seconds", type=seconds, default=6.0, metavar="S",
                        help="how long SIGUSR1 or --silent-at keeps it silent (default 6)")
    parser.add_argument("--outage-seconds", type=seconds, default=3.0, metavar="S",
                        help="how long SIGUSR2 or --drop-at keeps the link down (default 3)")
    parser.add_argument("--silent-at", type=seconds, metavar="T", help="go silent T seconds after start")
    parser.add_argument("--drop-at", type=seconds, metavar="T", help="drop the link T seconds after start")
    bridge = parser.add_mutually_exclusive_group()
    bridge.add_argument("--tcp", type=int, metavar="PORT", help="be a TCP bridge on 127.0.0.1:PORT (0: a free port)")
    bridge.add_argument("--udp", type=int, metavar="PORT", help="be a UDP bridge on 127.0.0.1:PORT (0: a free port)")
    parser.add_argument("--udp-to", type=int, metavar="PORT",
                        help="with --udp: send the frames to 127.0.0.1:PORT, as a bridge set to a fixed remote port")
    args = parser.parse_args()
    if args.udp_to is not None and args.udp is None:
        parser.error("--udp-to needs --udp")
    if args.link and (args.tcp is not None or args.udp is not None):
        parser.error("--link is for the pseudo-terminal only")

    if args.tcp is not None:
        channel = TcpBridge(args.tcp)
    elif args.udp is not None:
        channel = UdpBridge(args.udp, args.udp_to)
    else:
        channel = Terminal(args.link)
    device = channel.open()

    log = sys.stderr if args.log == "-" else open(args.log, "a", buffering=1, encoding="utf-8")
    print(device, flush=True)

    def event(text):
        log.write("%s EVENT %s\n" % (stamp(), text))

    # Signals only set flags; the wake-up pipe ends the select at once so that the loop acts on them.
    requests = set()
    wake_read, wake_write = os.pipe()
    for fd in (wake_read, wake_write):
        os.set_blocking(fd, False)
    signal.set_wakeup_fd(wake_write)
    for number, name in ((signal.SIGTERM, "stop"), (signal.SIGINT, "stop"),
                         (signal.SIGUSR1, "silence"), (signal.SIGUSR2, "drop")):
        signal.signal(number, lambda *_, name=name: requests.add(name))

    craft = Aircraft(args.battery, args.drain)
    period = 1.0 / args.rate
    started = time.monotonic()
    next_send = started
    last = next_send
    tick = 0
    silent_until = None  # monotonic time the silence ends
    back_at = None  # monotonic time the dropped link returns; None while it is up
    silent_at = None if args.silent_at is None else started + args.silent_at
    drop_at = None if args.drop_at is None else started + args.drop_at

    while "stop" not in requests:
        now = time.monotonic()
        if silent_at is not None and now >= silent_at:
            silent_at = None
            requests.add("silence")
        if drop_at is not None and now >= drop_at:
            drop_at = None
            requests.add("drop")
        if "silence" in requests:
            requests.discard("silence")
            silent_until = now + args.silence_seconds
            event("silent %.1f s" % args.silence_seconds)
        if silent_until is not None and now >= silent_until:
            silent_until = None
            event("resumed")
        if "drop" in requests:
            requests.discard("drop")
            if back_at is None:
                channel.close()
                craft.pending = b""
                back_at = now + args.outage_seconds
                event("dropped")
        if back_at is not None and now >= back_at:
            back_at = None
            device = channel.open()
            event("back %s" % device)
            print("back %s" % device, flush=True)

        # Sleep until the next frame or the next scheduled change, whichever is first.
        wake = [next_send] + [t for t in (silent_until, back_at, silent_at, drop_at) if t is not None]
        timeout = max(0.0, min(wake) - time.monotonic())
        watched = [wake_read] + channel.watched()
        try:
            ready, _, _ = select.select(watched, [], [], timeout)
        except InterruptedError:
            continue
        if wake_read in ready:
            try:
                os.read(wake_read, 64)
            except BlockingIOError:
                pass
        data = channel.readable(ready)
        if data:
            events = craft.receive(data)
            log.write("%s RX %s %r%s\n" % (stamp(), data.hex(" "), data, (" -> " + ", ".join(events)) if events else ""))
        now = time.monotonic()
        if now >= next_send:
            # The aircraft flies on (battery, attitude) while silent or dropped; only its frames stop.
            craft.step(now - last)
            last = now
            if back_at is None and silent_until is None:
                for frame in craft.frames(tick):
                    channel.send(frame)
            tick += 1
            next_send += period
            if next_send < now:
                next_send = now + period

    channel.close()


if __name__ == "__main__":
    main()
