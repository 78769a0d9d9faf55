#!/usr/bin/env python3
"""Time from the installer's start to its first update request, under Wine:
the silent installer is started against the local product server and the
clock stops when the server receives the signed update request (its
"env_info" built on the way). With --baseline, a second installer (an
earlier build) runs interleaved with this one under the same conditions, so
the two medians can be compared.

usage: bench/startup_bench.py [--build build/win64] [--host build/host] [--baseline EXE] [--runs 10]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from wine_harness import Wine, control, first_log_time  # noqa: E402


# Log lines that mark the start-up's steps, in order.
MILESTONES = ("[cmd]", "install dir:", "firewall rule added", "telemetry: collector", "[vexlor] update db state",
              "env_info built", "report event: cgi_monitor", "ipc client", "front-end:", "NotifyStart")


def milestones(log, started):
    """(line, seconds from `started`) of the first line with each milestone."""
    run = log.rsplit(" log start", 1)[-1]
    found = ((marker, first_log_time(run, marker)) for marker in MILESTONES)
    return [(marker, when - started) for marker, when in found if when is not None]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    p.add_argument("--host", default=os.path.join(ROOT, "build", "host"))
    p.add_argument("--baseline", help="an earlier ZentrovaInstaller.exe to compare with")
    p.add_argument("--runs", type=int, default=10)
    args = p.parse_args()
    scripts = os.path.join(ROOT, "scripts")
    with open(os.path.join(args.build, "CMakeCache.txt")) as f:
        key = next(line.split("=", 1)[1].strip() for line in f if line.startswith("ZV_SIGNING_KEY:"))
    work = tempfile.mkdtemp(prefix="zv_startup_bench_")
    server, session = os.path.join(work, "server"), os.path.join(work, "session")
    subprocess.run([os.path.join(scripts, "product-server.sh"), "start", server, key, "--release",
                    os.path.join(args.build, "sample-release")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(scripts, "wine-session.sh"), "start", session], check=True, stdout=subprocess.DEVNULL)
    try:
        wine = Wine(session)
        programs = {"current": os.path.join(session, "installer.exe")}
        subprocess.run([os.path.join(args.host, "tools", "config_stamp"), "stamp",
                        os.path.join(args.build, "ZentrovaInstaller.exe"), programs["current"],
                        "--json", '{"channel_id":3101}'], check=True)
        if args.baseline:
            programs["baseline"] = os.path.join(session, "baseline.exe")
            subprocess.run([os.path.join(args.host, "tools", "config_stamp"), "stamp", args.baseline,
                            programs["baseline"], "--json", '{"channel_id":3101}'], check=True)
        times = {name: [] for name in programs}
        breakdown = []
        for run in range(args.runs + 1):  # the first round warms the prefix and is not counted
            for name, exe in programs.items():
                wine.forget_product()
                wine.use_product_server(server)
                control(server, "/__control/reset", {})
                start = time.time()
                rc, _ = wine.run(exe, "--mode=2", timeout=300)
                got = [r for r in control(server, "/__control/requests") if r["path"] == "/v3/zntv_client_update"]
                if rc != 0 or not got:
                    raise SystemExit("%s run %d: exit code %d, %d update requests" % (name, run, rc, len(got)))
                if run:
                    times[name].append(got[0]["time"] - start)
                if name == "current":
                    with open(wine.installer_log(), encoding="utf-8", errors="replace") as f:
                        breakdown = milestones(f.read(), start) + [("update request at the server",
                                                                     got[0]["time"] - start)]
        for name, values in times.items():
            print("%-8s start to first update request (%d runs): median %.3f s, min %.3f s, max %.3f s"
                  % (name, len(values), statistics.median(values), min(values), max(values)))
        print("where the last run's time went (seconds from the start, from its log):")
        for text, at in breakdown:
            print("  %6.3f  %s" % (at, text))
        if args.baseline:
            print("difference of the medians: %+.0f ms (goal: at most +50 ms)"
                  % (1000 * (statistics.median(times["current"]) - statistics.median(times["baseline"]))))
    finally:
        subprocess.run([os.path.join(scripts, "wine-session.sh"), "stop", session], stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(scripts, "product-server.sh"), "stop", server], stdout=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
