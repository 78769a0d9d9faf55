#!/usr/bin/env python3
"""Start to the installer's visible window under Wine, with the product
service in four states: answering at once, answering every request after
3 s, refusing connections, accepting and never answering. Beside it the
floor: a program that only shows a plain window. Runs interleaved (floor,
then each state, per round) against a local product server of its own, in a
warm Wine session; prints the medians and the goals:
  answers at once:            <= floor + 0.15 s
  slow / refused / no answer: <= floor + the policy wait (1.5 s) + 0.15 s

usage: bench/first_paint_bench.py [--build build/win64] [--host build/host] [--runs 5]"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from bench_session import server_and_session  # noqa: E402
from wine_harness import ADMIN_SETTINGS_KEY, control  # noqa: E402

TITLE = "CorvellZentrova-FirstPaint"
POLICY_WAIT = 1.5
SERVICE_PATHS = ("/v3/zntv_get_downloader_policy", "/v3/zntv_client_update", "/v3/zntv_recall")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    p.add_argument("--host", default=os.path.join(ROOT, "build", "host"))
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    work = os.path.join(a.build, "bench-first-paint")
    os.makedirs(work, exist_ok=True)
    with server_and_session(a.build, a.host, work, ["--test-release"], TITLE) as (wine, server, ports, exe, ui):
        def first_window(program, title):
            started = time.monotonic()
            proc = subprocess.Popen(["wine", program], env=wine.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while not ui.xdotool("search", "--onlyvisible", "--name", title).strip():
                if time.monotonic() - started > 40:
                    proc.kill()
                    proc.wait()
                    return None
                time.sleep(0.005)
            shown = time.monotonic() - started
            proc.kill()
            proc.wait()
            time.sleep(1.0)  # let Wine tidy the killed process away
            return shown

        def service(state):
            control(server, "/__control/reset", {})
            host = "localhost:%d" % (9 if state == "refuses connections" else ports["https"])
            for name in ("ServiceHost", "ServiceTestHost"):
                wine.reg_set(ADMIN_SETTINGS_KEY, name, "REG_SZ", host)
            mode = {"answers every request after 3 s": "slow:3", "accepts, never answers": "slow:600"}.get(state)
            for path in SERVICE_PATHS if mode else ():
                control(server, "/__control/fault", {"path": path, "mode": mode, "count": 1000})

        states = ["answers at once", "answers every request after 3 s", "refuses connections",
                  "accepts, never answers"]
        times = {s: [] for s in ["floor"] + states}
        for _ in range(a.runs):
            times["floor"].append(first_window(os.path.join(a.build, "bench", "bare_window.exe"),
                                               "ZentrovaBareWindow"))
            for state in states:
                service(state)
                times[state].append(first_window(exe, TITLE))
        control(server, "/__control/reset", {})

        for name, values in times.items():
            print("%s: %s" % (name, ", ".join("-" if v is None else "%.2f" % v for v in values)))
        floor = statistics.median(times["floor"])
        print("first paint, medians of %d interleaved runs (warm Wine server, Xvfb):" % a.runs)
        print("| service | window visible after | above the floor | goal | met |")
        print("|---|---|---|---|---|")
        print("| (bare window: the floor) | %.2f s | | | |" % floor)
        for state in states:
            shown = [t for t in times[state] if t is not None]
            if len(shown) < len(times[state]):
                print("| %s | no window within 40 s in %d of %d runs | | | no |"
                      % (state, len(times[state]) - len(shown), len(times[state])))
                continue
            median = statistics.median(shown)
            goal = 0.15 if state == "answers at once" else POLICY_WAIT + 0.15
            print("| %s | %.2f s | +%.2f s | +%.2f s | %s |" % (state, median, median - floor, goal,
                                                                "yes" if median - floor <= goal else "no"))

if __name__ == "__main__":
    main()
