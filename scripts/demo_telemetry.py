#!/usr/bin/env python3
"""Prints the events the local telemetry collector received and decoded,
one line each in the order they happened: the event code, its sequence
number in its process, its counter (A100, per prefix), the
device identifier, and the event's own parameters (without the common
parameters and fixed fields every event carries, which are shown once).
usage: demo_telemetry.py EVENTS_JSONL [SKIP_LINES]"""
import json
import sys

FIXED = {"event_time", "event_code", "seq", "log_version", "log_id", "report_count", "platform", "A3", "A34", "A99",
         "A100", "A50", "A67", "A88", "biz_id", "guid", "zntv_guid"}
COMMON = {"appid", "apptype", "channel_id", "build_id", "installer_version", "from_source", "new_install", "exp_id",
          "sdk_product", "engine_type", "brand_code"}


def unescape(value):
    """A value as the installer had it (the wire escapes the collector's separators)."""
    for escaped, plain in (("%26", "&"), ("%2B", "+"), ("%3D", "="), ("%7C", "|")):
        value = value.replace(escaped, plain)
    return value


def main():
    skip = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()][skip:]
    except OSError:
        events = []
    if not events:
        print("  (no events)")
        return
    first = events[0]["params"]
    print("  app key %s, device identifier (A3) %s, common parameters of the first event:" %
          (events[0]["app_key"], first.get("A3")))
    print("    " + json.dumps({k: v for k, v in sorted(first.items()) if k in COMMON}, ensure_ascii=False))
    for e in sorted(events, key=lambda e: (int(e["params"].get("event_time", 0)), int(e["params"].get("seq", 0)))):
        p = e["params"]
        own = {k: unescape(v) for k, v in sorted(p.items()) if k not in FIXED and k not in COMMON}
        print("  A100=%-4s seq=%-3s %-30s %s" % (p.get("A100"), p.get("seq"), e["event_code"],
                                                json.dumps(own, ensure_ascii=False)[:150]))
    print("  %d events, each opened with the test private key, answered with result 0" % len(events))


if __name__ == "__main__":
    main()
