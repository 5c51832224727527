#!/usr/bin/env python3
"""Writes sensor-db.json from the sensor families below.

The file format lists every model's rows in full, so the rows are kept here
once per family of machines and written out per model. Run it from this
folder after changing a family: /usr/bin/python3 make-sensor-db.py

Row order matters: the catalogue keeps the first CPU-core sensors up to the
machine's core count, so efficiency cores come before performance cores.
"""
import json


def numbered(keys, name, category, dynamic=None):
    rows = []
    for i, key in enumerate(keys, 1):
        row = [key, name.format(i), category]
        if dynamic:
            row.append(dynamic)
        rows.append(row)
    return rows


# --- Apple silicon -------------------------------------------------------

def apple_silicon(efficiency, performance, gpu, laptop):
    rows = numbered(efficiency, "Efficiency Core {}", "cpu")
    rows += numbered(performance, "Performance Core {}", "cpu")
    rows += numbered(gpu, "GPU Cluster {}", "gpu", "gpuCluster")
    rows += [["TW0P", "Airport Proximity", "wireless"]]
    if laptop:
        rows += [["TB1T", "Battery 1", "battery"], ["TB2T", "Battery 2", "battery"]]
    return rows + apple_silicon_hid(laptop)


# The HID event system's thermal services, named as the system lists them.
def apple_silicon_hid(laptop):
    rows = numbered(["PMU tdie%d" % i for i in range(1, 11)], "SoC Die {}", "cpuRelative")
    rows += numbered(["SOC MTR Temp Sensor%d" % i for i in range(0, 3)], "SoC Sensor {}", "cpuRelative")
    rows += numbered(["eACC MTR Temp Sensor0", "eACC MTR Temp Sensor3"], "Efficiency Cluster {}", "cpuRelative")
    rows += numbered(["pACC MTR Temp Sensor%d" % i for i in (2, 3, 4, 5, 7, 8, 9)], "Performance Cluster {}",
                     "cpuRelative")
    rows += numbered(["GPU MTR Temp Sensor1", "GPU MTR Temp Sensor4"], "GPU Sensor {}", "gpu")
    rows += [["ANE MTR Temp Sensor1", "Neural Engine", "cpuRelative"],
             ["ISP MTR Temp Sensor5", "Image Processor", "cpuRelative"]]
    if laptop:
        # Several gauges share one product name; the reader numbers them.
        rows += numbered(["gas gauge battery %d" % i for i in range(0, 3)], "Battery Gauge {}", "battery")
    rows += numbered(["PMU tdev%d" % i for i in range(1, 9)], "Power Manager {}", "logicBoard")
    rows += [["NAND CH0 temp", "SSD", "hardDrive"]]
    return rows


M1 = dict(efficiency=["Tp09", "Tp0T"],
          performance=["Tp01", "Tp05", "Tp0D", "Tp0H"],
          gpu=["Tg05", "Tg0D", "Tg0L", "Tg0T"])
M1_PRO = dict(efficiency=["Tp09", "Tp0T"],
              performance=["Tp01", "Tp05", "Tp0D", "Tp0H", "Tp0L", "Tp0P", "Tp0X", "Tp0b"],
              gpu=["Tg05", "Tg0D", "Tg0L", "Tg0T"])
M2 = dict(efficiency=["Tp1h", "Tp1t", "Tp1p", "Tp1l"],
          performance=["Tp01", "Tp05", "Tp09", "Tp0D", "Tp0X", "Tp0b", "Tp0f", "Tp0j"],
          gpu=["Tg0f", "Tg0j"])
M3 = dict(efficiency=["Te05", "Te0L", "Te0P", "Te0S"],
          performance=["Tf04", "Tf09", "Tf0A", "Tf0B", "Tf0D", "Tf0E", "Tf44", "Tf49", "Tf4A", "Tf4B", "Tf4D",
                       "Tf4E"],
          gpu=["Tf14", "Tf18", "Tf19", "Tf1A", "Tf24", "Tf28", "Tf29", "Tf2A"])

# --- Intel ---------------------------------------------------------------

def intel(laptop, discrete_gpu):
    rows = [["TC0D", "CPU Die", "cpu"], ["TC0E", "CPU Die (Virtual)", "cpu"],
            ["TC0F", "CPU Die (Filtered)", "cpu"]]
    rows += numbered(["TC%dC" % i for i in range(1, 9)], "CPU Core {}", "cpu")
    rows += [["TC0P", "CPU Proximity", "cpuRelative"], ["TCXC", "CPU PECI", "cpuRelative"],
             ["TCGC", "Integrated Graphics", "gpu"]]
    if discrete_gpu:
        rows += [["TG0D", "GPU Die", "gpu"], ["TG0P", "GPU Proximity", "gpu"]]
    rows += [["TPCD", "Platform Controller Hub", "northBridge"], ["TM0P", "Memory Proximity", "memory"],
             ["Th1H", "Heatsink", "logicBoard"], ["TA0P", "Ambient", "enclosure"],
             ["TW0P", "Airport Proximity", "wireless"]]
    if laptop:
        rows += [["Ts0P", "Palm Rest", "palmRest"], ["TB0T", "Battery", "battery"],
                 ["TB1T", "Battery 1", "battery"], ["TB2T", "Battery 2", "battery"]]
    else:
        rows += [["TL0P", "LCD Proximity", "lcd"]]
    return rows


def models(rows, *identifiers):
    return {identifier: rows for identifier in identifiers}


db = {}
db.update(models(apple_silicon(**M1, laptop=True), "MacBookAir10,1", "MacBookPro17,1"))
db.update(models(apple_silicon(**M1, laptop=False), "Macmini9,1", "iMac21,1", "iMac21,2"))
db.update(models(apple_silicon(**M1_PRO, laptop=True),
                 "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4"))
db.update(models(apple_silicon(**M1_PRO, laptop=False), "Mac13,1", "Mac13,2"))
db.update(models(apple_silicon(**M2, laptop=True),
                 "Mac14,2", "Mac14,7", "Mac14,15", "Mac14,5", "Mac14,6", "Mac14,9", "Mac14,10"))
db.update(models(apple_silicon(**M2, laptop=False), "Mac14,3", "Mac14,12", "Mac14,13", "Mac14,14", "Mac14,8"))
db.update(models(apple_silicon(**M3, laptop=True),
                 "Mac15,3", "Mac15,6", "Mac15,7", "Mac15,8", "Mac15,9", "Mac15,10", "Mac15,11", "Mac15,12",
                 "Mac15,13"))
db.update(models(apple_silicon(**M3, laptop=False), "Mac15,4", "Mac15,5", "Mac15,14"))

db.update(models(intel(laptop=True, discrete_gpu=False),
                 "MacBookPro12,1", "MacBookPro13,1", "MacBookPro13,2", "MacBookPro14,1", "MacBookPro14,2",
                 "MacBookPro15,2", "MacBookPro15,4", "MacBookPro16,2", "MacBookPro16,3",
                 "MacBookAir8,1", "MacBookAir8,2", "MacBookAir9,1", "MacBook10,1", "MacBookPro11,4"))
db.update(models(intel(laptop=True, discrete_gpu=True),
                 "MacBookPro11,5", "MacBookPro13,3", "MacBookPro14,3", "MacBookPro15,1", "MacBookPro15,3",
                 "MacBookPro16,1", "MacBookPro16,4"))
db.update(models(intel(laptop=False, discrete_gpu=False), "iMac18,1", "Macmini7,1", "Macmini8,1"))
db.update(models(intel(laptop=False, discrete_gpu=True),
                 "iMac18,2", "iMac18,3", "iMac19,1", "iMac19,2", "iMac20,1", "iMac20,2", "iMacPro1,1",
                 "MacPro6,1", "MacPro7,1"))

# Machines without rows of their own: every key above that reads is worth
# showing, named as on the most common machines.
default, seen = [], set()
for rows in (apple_silicon(**M1_PRO, laptop=True), apple_silicon(**M3, laptop=True),
             intel(laptop=True, discrete_gpu=True), intel(laptop=False, discrete_gpu=True)):
    for row in rows:
        if row[0] not in seen:
            seen.add(row[0])
            default.append(row)
db["__default__"] = default

with open("sensor-db.json", "w") as f:
    f.write("{\n")
    members = list(db.items())
    for m, (model, rows) in enumerate(members):
        f.write("  %s: [\n" % json.dumps(model))
        f.write(",\n".join("    " + json.dumps(row) for row in rows))
        f.write("\n  ]%s\n" % ("," if m + 1 < len(members) else ""))
    f.write("}\n")
