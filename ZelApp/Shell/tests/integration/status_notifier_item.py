"""Reads a desktop's status-notifier watcher on whatever session bus
DBUS_SESSION_BUS_ADDRESS names, as a host does.

  status_notifier_item.py host
      waits until the watcher says a host is registered; prints "ready".
  status_notifier_item.py icon [FOLDER]
      waits for the first registered item and a tooltip with a temperature
      in it (a sample taken), then prints one JSON
      line: the item's title, its tooltip's title, and for every picture of
      its IconPixmap its size and the boxes of its dark and of its light
      opaque pixels (an ink and its rim), as [left, top, right, bottom]
      inclusive, or null. With FOLDER, every picture is also written there
      as icon-WIDTHxHEIGHT.png.
"""

import json
import os
import re
import struct
import sys
import time
import zlib

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"


def watcher_property(bus, name):
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher", introspect=False)
    return watcher.Get(WATCHER, name, dbus_interface=PROPERTIES)


def until(ask, limit=30.0):
    deadline = time.monotonic() + limit
    while True:
        try:
            answer = ask()
            if answer:
                return answer
        except dbus.exceptions.DBusException:
            pass
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def png(width, height, argb):
    rows = b""
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            a, r, g, b = argb[(y * width + x) * 4:(y * width + x) * 4 + 4]
            row += bytes([r, g, b, a])
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def boxes(width, height, argb):
    found = {"dark": None, "light": None}
    for y in range(height):
        for x in range(width):
            a, r, g, b = argb[(y * width + x) * 4:(y * width + x) * 4 + 4]
            if a < 128:
                continue
            # The protocol's pixels are not premultiplied.
            lightness = (max(r, g, b) + min(r, g, b)) / 2
            kind = "dark" if lightness < 100 else "light" if lightness > 160 else None
            if kind is None:
                continue
            box = found[kind]
            found[kind] = [x, y, x, y] if box is None else [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    return found


def main():
    bus = dbus.SessionBus()
    if sys.argv[1] == "host":
        if until(lambda: bool(watcher_property(bus, "IsStatusNotifierHostRegistered"))):
            print("ready", flush=True)
            return 0
        return 1
    folder = sys.argv[2] if len(sys.argv) > 2 else None
    items = until(lambda: list(watcher_property(bus, "RegisteredStatusNotifierItems")))
    if not items:
        print("no item registered", file=sys.stderr)
        return 1
    entry = str(items[0])
    slash = entry.find("/")
    name, path = (entry[:slash], entry[slash:]) if slash > 0 else (entry, "/StatusNotifierItem")
    item = bus.get_object(name, path, introspect=False)

    def tooltip():
        title = str(item.Get(ITEM, "ToolTip", dbus_interface=PROPERTIES)[2])
        return title if re.search("\\d\u00b0", title) else None

    tip = until(tooltip)
    if tip is None:
        print("no reading in the tooltip", file=sys.stderr)
        return 1
    # The picture follows the tooltip within the same refresh.
    time.sleep(0.5)
    pictures = []
    for width, height, data in item.Get(ITEM, "IconPixmap", dbus_interface=PROPERTIES):
        width, height, argb = int(width), int(height), bytes(data)
        found = boxes(width, height, argb)
        pictures.append({"width": width, "height": height, "dark": found["dark"], "light": found["light"]})
        if folder:
            with open(os.path.join(folder, "icon-%dx%d.png" % (width, height)), "wb") as out:
                out.write(png(width, height, argb))
    title = str(item.Get(ITEM, "Title", dbus_interface=PROPERTIES))
    print(json.dumps({"title": title, "tooltip": tip, "pixmaps": pictures}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
