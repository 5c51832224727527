"""A login manager for tests, on whatever bus DBUS_SYSTEM_BUS_ADDRESS names.

It hands out delay inhibitors (Inhibit) and announces sleep and wake
(PrepareForSleep) as logind does, and plays a number of sleep cycles on its
own: once an inhibitor is held and every fan of the simulated machine runs
forced, it announces the sleep; when the last inhibitor is closed it reads
the fans at that very moment and prints one JSON line per cycle:
{"cycle": n, "heldMs": ms from the announcement to the release,
 "fans": [each fan's mode]}; heldMs is null when nothing was released within
10 s. Then it announces the wake and waits for the next cycle. With
--freeze-helper the helper process is stopped (SIGSTOP) just before the
announcement, as a suspending machine freezes it, and continued after the
release. Prints "ready" once it owns its name and "done" after the cycles.
"""

import argparse
import json
import os
import signal
import socket
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"


def control(machine_dir, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.path.join(machine_dir, "machine-control.sock"))
        s.sendall((json.dumps(command) + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return json.loads(reply)


def fan_modes(machine_dir):
    return [fan.get("mode") for fan in control(machine_dir, {"cmd": "fans"}).get("fans", [])]


class Manager(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, "/org/freedesktop/login1")
        self.options = options
        self.open = set()  # read ends of the inhibitor pipes still held
        self.cycle = 0
        self.announced_at = None
        self.frozen = None

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        handed = dbus.types.UnixFd(write_end)
        os.close(write_end)
        self.open.add(read_end)
        GLib.io_add_watch(read_end, GLib.PRIORITY_HIGH, GLib.IO_HUP | GLib.IO_ERR, self.closed)
        return handed

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, sleeping):
        pass

    def closed(self, fd, condition):
        os.close(fd)
        self.open.discard(fd)
        if self.announced_at is not None and not self.open:
            self.released(time.monotonic())
        return False

    def released(self, at):
        held = None if at is None else round((at - self.announced_at) * 1000, 1)
        modes = fan_modes(self.options.machine_dir)
        self.announced_at = None
        if self.frozen:
            os.kill(self.frozen, signal.SIGCONT)
            self.frozen = None
        print(json.dumps({"cycle": self.cycle, "heldMs": held, "fans": modes}), flush=True)
        GLib.timeout_add(100, self.wake)

    def wake(self):
        self.PrepareForSleep(False)
        if self.cycle >= self.options.cycles:
            print("done", flush=True)
        else:
            GLib.timeout_add(20, self.poll)
        return False

    def poll(self):
        modes = fan_modes(self.options.machine_dir)
        if not self.open or not modes or any(mode != "forced" for mode in modes):
            return True
        self.cycle += 1
        if self.options.freeze_helper:
            daemons = control(self.options.machine_dir, {"cmd": "daemons"}).get("daemons", [])
            pid = daemons[0].get("pid") if daemons else None
            if pid:
                os.kill(pid, signal.SIGSTOP)
                self.frozen = pid
        self.announced_at = time.monotonic()
        self.PrepareForSleep(True)
        announced = self.announced_at
        GLib.timeout_add(10000, lambda: self.announced_at == announced and self.released(None) and False)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--machine-dir", required=True)
    parser.add_argument("--cycles", type=int, default=1)
    parser.add_argument("--freeze-helper", action="store_true")
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    manager = Manager(bus, options)
    GLib.timeout_add(20, manager.poll)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
