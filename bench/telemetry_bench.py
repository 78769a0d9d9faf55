#!/usr/bin/env python3
"""The telemetry client under Wine, measured against the local collector on
loopback, in two runs of the burst program:
  1. the time of Report on the caller's thread after the first event
     (goal: p99 <= 100 us), over --latency-count events (2,000 by default:
     reported within one cycle of the upload manager, so the figure is the
     caller's own cost, not the machine's other work);
  2. a burst of --count events (10,000 by default) all stored and all
     delivered, none lost and none twice (checked at the collector by the
     events' own numbers), delivered events per second, the peak working set,
     and Report's times while the upload manager and its workers run beside it.

usage: bench/telemetry_bench.py [--build build/win64] [--count 10000] [--latency-count 2000]"""
import argparse
import json
import os
import shutil
import subprocess
import sys
from collections import Counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from wine_harness import Wine, read_jsonl  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--latency-count", type=int, default=2000)
    a = p.parse_args()
    latency, _, _ = run_burst(a, a.latency_count, "latency")
    figures, collector, _ = run_burst(a, a.count, "burst")
    events = [e for e in read_jsonl(os.path.join(collector, "events.jsonl")) if e["event_code"] == "bench_burst"]
    delivered = Counter(int(e["params"]["n"]) for e in events if e["delivered"])
    missing = [n for n in range(1, a.count + 1) if delivered[n] == 0]
    twice = [n for n, c in delivered.items() if c > 1]
    print("Report on the caller's thread after the first event (%d events): p50 %.1f us, p99 %.1f us, max %.1f us "
          "(goal p99 <= 100 us)" % (latency["count"], latency["report_p50_us"], latency["report_p99_us"],
                                     latency["report_max_us"]))
    print("  during the %d-event burst, with the uploads running beside it: p50 %.1f us, p99 %.1f us, max %.1f us"
          % (a.count, figures["report_p50_us"], figures["report_p99_us"], figures["report_max_us"]))
    print("burst of %d reported in %.2f s; all delivered %.2f s after the burst began: %.0f events/s delivered; "
          "rows left in the store: %d" % (a.count, figures["burst_s"], figures["delivered_s"],
                                          a.count / figures["delivered_s"], figures["rows_left"]))
    print("at the collector: %d distinct events delivered, %d missing, %d delivered twice" %
          (len(delivered), len(missing), len(twice)))
    print("peak working set of the process: %.1f MiB" % figures["peak_working_set_mib"])
    return 0 if not missing and not twice and figures["rows_left"] == 0 else 1


def run_burst(a, count, name):
    """One run of the burst program in a fresh session with its own collector."""
    work = os.path.join(a.build, "bench-telemetry", name)
    scripts = os.path.join(ROOT, "scripts")
    session, collector = os.path.join(work, "session"), os.path.join(work, "collector")
    subprocess.run([os.path.join(scripts, "telemetry-collector.sh"), "stop", collector], stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(scripts, "wine-session.sh"), "stop", session], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        subprocess.run([os.path.join(scripts, "wine-session.sh"), "start", session], check=True,
                       env=dict(os.environ, ZV_WINE_TEMPLATE=os.path.join(a.build, "wine", "prefix")),
                       stdout=subprocess.DEVNULL)
        out = subprocess.run([os.path.join(scripts, "telemetry-collector.sh"), "start", collector,
                              os.path.join(a.build, "telemetry-keys", "private.pem")],
                             check=True, capture_output=True, text=True).stdout
        port = json.loads(out)["port"]
        wine = Wine(session)
        db = os.path.join(work, "db")
        os.makedirs(db)
        proc = subprocess.run(["wine", os.path.join(a.build, "bench", "telemetry_burst.exe"), "127.0.0.1", str(port),
                               wine.windows_path(db), str(count)],
                              env=wine.env, capture_output=True, text=True, timeout=1800)
        line = [l for l in proc.stdout.splitlines() if l.startswith("{")]
        if not line:
            raise SystemExit("the burst program printed nothing:\n" + proc.stdout + proc.stderr)
        figures = json.loads(line[-1])
    finally:
        subprocess.run([os.path.join(scripts, "telemetry-collector.sh"), "stop", collector], stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(scripts, "wine-session.sh"), "stop", session], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    return figures, collector, work


if __name__ == "__main__":
    sys.exit(main())
