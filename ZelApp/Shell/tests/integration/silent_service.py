"""A desktop service that never answers, for tests: owns every name given on
the command line on the session bus DBUS_SESSION_BUS_ADDRESS names, prints
"ready", and then reads nothing, so every call to those names (even a
Ping, which a bus library otherwise answers by itself) waits until its
caller gives up. Runs until it is killed.
"""

import signal
import sys

import dbus


def main():
    bus = dbus.SessionBus()
    for name in sys.argv[1:]:
        if bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            print("cannot own " + name, flush=True)
            return 1
    print("ready", flush=True)
    # No main loop: nothing is dispatched, so nothing is ever answered.
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
