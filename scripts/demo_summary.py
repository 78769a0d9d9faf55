#!/usr/bin/env python3
"""Prints what `make demo`'s install did, readably:
    demo_summary.py PREFIX INSTALLER_LOG SDK_LOG WALL_SECONDS EXIT_CODE
"""
import datetime
import json
import os
import re
import sys


def jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def stamp(line):
    m = re.match(r"\[(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d)\]", line)
    if not m:
        return None
    mo, d, h, mi, s, ms = map(int, m.groups())
    return datetime.datetime(2000, mo, d, h, mi, s, ms * 1000)


def main():
    prefix, log_path, sdk_log, wall, rc = sys.argv[1:6]
    with open(log_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    # Only the last run in the log.
    start = max(i for i, l in enumerate(lines) if l.endswith(" log start"))
    run = lines[start:]
    print("exit code %s, install step %.1f s (wall time of the installer process)" % (rc, float(wall)))

    marks = ["NotifyStart", "NotifyDownloadStart", "release offered", "download success", "NotifyDownloadComplete",
             "NotifyInstallStart", "set pre registery success", "start install", "extract file success",
             "execute setup success", "install comps success", "set post registery success", "NotifyInstallEnd",
             "NotifyComplete", "installer_launch_store", "log end"]
    print("\ntimeline:")
    times = {}
    for line in run:
        for mark in marks:
            if mark in line:
                t = stamp(line)
                times.setdefault(mark, t)
                print("  " + line[:160])
                break
    def span(a, b):
        return (times[b] - times[a]).total_seconds() if a in times and b in times else float("nan")
    print("\ntime per stage:")
    print("  download stage (start to complete): %.2f s" % span("NotifyDownloadStart", "NotifyDownloadComplete"))
    print("  install stage (start to end):       %.2f s" % span("NotifyInstallStart", "NotifyInstallEnd"))
    print("  whole task:                          %.2f s" % span("NotifyStart", "NotifyComplete"))

    print("\nprogress messages the SDK stand-in (client 20001) received (80001, in order):")
    statuses = [e["packet"]["data"] for e in jsonl(sdk_log)
                if e["event"] == "packet" and e["packet"]["msg_id"] == 80001]
    grouped = []
    for s in statuses:
        if grouped and grouped[-1][0] == s["status"]:
            grouped[-1][1] += 1
            grouped[-1][2] = s
        else:
            grouped.append([s["status"], 1, s])
    for status, count, last in grouped:
        extra = ""
        if status == "active":
            extra = " (last: percent %s, %s of %s bytes)" % (last["percent"], last["completedLength"], last["totalLength"])
        print("  %-12s x%d%s" % (status, count, extra))

    install = os.path.join(prefix, "drive_c", "Program Files", "Corvell", "Zentrova")
    print("\ninstalled files (C:\\Program Files\\Corvell\\Zentrova):")
    for root, _, files in sorted(os.walk(install)):
        for f in sorted(files):
            path = os.path.join(root, f)
            print("  %-60s %9d bytes" % (os.path.relpath(path, install), os.path.getsize(path)))

    print("\nsetup programs started:")
    for call in jsonl(os.path.join(install, "setup_calls.jsonl")):
        print("  %s: %s" % (call["component"], call["command_line"]))

    print("\nshortcuts:")
    for root, _, files in os.walk(os.path.join(prefix, "drive_c")):
        for f in files:
            if f.endswith(".lnk") and "Zentrova" in f:
                print("  " + os.path.relpath(os.path.join(root, f), os.path.join(prefix, "drive_c")))

    store_log = None
    for root, _, files in os.walk(os.path.join(install, "Application")):
        if "ipc_peer.jsonl" in files:
            store_log = os.path.join(root, "ipc_peer.jsonl")
    print("\nwhat the store (stand-in Zentrova.exe) received:")
    for e in jsonl(store_log) if store_log else []:
        if e["event"] == "started":
            print("  started with arguments %s" % json.dumps(e["argv"][1:]))
        elif e["event"] == "packet":
            p = e["packet"]
            print("  msg_id %d from client %d: %s" % (p["msg_id"], p["from"], json.dumps(p["data"])))


if __name__ == "__main__":
    main()
