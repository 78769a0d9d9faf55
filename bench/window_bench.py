#!/usr/bin/env python3
"""The installer's window under Wine, measured:
  1. time from the process start to the first painted window, with the Wine
     server already running (the prefix warm): the window is on the X server;
  2. peak memory (VmHWM) of the windowed installer through a whole install;
  3. CPU time of the window thread while a large component downloads, as a
     share of the download's wall time (goal: under 5%).
The install is a real one against the local product server, with the store
client's archive grown by --size-mb MiB of random data (1024 by default); the
download is timed from the installer's log ("start download client" to
"download success client"), with the window thread's CPU read at both.

usage: bench/window_bench.py [--build build/win64] [--host build/host] [--size-mb 1024] [--runs 5]"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from bench_session import server_and_session  # noqa: E402
from wine_harness import wait_for  # noqa: E402

TITLE = "CorvellZentrova-Bench"
TICKS = os.sysconf("SC_CLK_TCK")


def thread_cpu(pid, tid):
    """User + system seconds of one thread."""
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    p.add_argument("--host", default=os.path.join(ROOT, "build", "host"))
    p.add_argument("--size-mb", type=int, default=1024)
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    work = os.path.join(a.build, "bench-window")
    os.makedirs(work, exist_ok=True)
    release = os.path.join(work, "release-client-%d" % a.size_mb)
    if not os.path.exists(os.path.join(release, "release.json")):
        print("building a release with a %d MiB client archive..." % a.size_mb, flush=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_release.py"), "--out", release,
                        "--setup", os.path.join(a.build, "tools", "setup_standin.exe"),
                        "--peer", os.path.join(a.build, "tools", "ipc_peer.exe"),
                        "--extra-mb", "client=%d" % a.size_mb], check=True, stdout=subprocess.DEVNULL)
    with server_and_session(a.build, a.host, work, ["--release", release], TITLE) as (wine, server, ports, exe, ui):
        # 1. First paint, warm: the server and the prefix are up. The floor is
        # a program that shows a plain window and nothing else.
        def first_window(program, title):
            times = []
            for _ in range(a.runs):
                started = time.monotonic()
                proc = subprocess.Popen(["wine", program], env=wine.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                while not ui.xdotool("search", "--onlyvisible", "--name", title).strip():
                    if time.monotonic() - started > 30:
                        raise SystemExit("no window in 30 s")
                    time.sleep(0.005)
                times.append(time.monotonic() - started)
                proc.kill()
                proc.wait()
                time.sleep(1.0)  # let Wine tidy the killed process away
            return times

        floors = first_window(os.path.join(a.build, "bench", "bare_window.exe"), "ZentrovaBareWindow")
        firsts = first_window(exe, TITLE)

        # 2 and 3. A whole windowed install of the large release.
        ui.mark()
        proc = subprocess.Popen(["wine", exe], env=dict(wine.env, ZV_KIT_LAYOUT_LOG="1"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ui.wait_layout("quillon_install", "install_btn")
        ui.click("quillon_install", "authorize_option")
        time.sleep(0.5)
        ui.click("quillon_install", "install_btn")
        wait_for(lambda: "start download client" in ui.log(), 600)
        t0, cpu0 = time.monotonic(), thread_cpu(proc.pid, proc.pid)
        ok = wait_for(lambda: "download success client" in ui.log(), 1800)
        t1, cpu1 = time.monotonic(), thread_cpu(proc.pid, proc.pid)
        peak = 0
        while proc.poll() is None:
            try:
                peak = max(peak, peak_kib(proc.pid))
            except OSError:
                break
            time.sleep(0.2)
        rc = proc.wait(timeout=1800)
        progress = sum(1 for l in ui.log().splitlines() if "[ui] progress" in l)

    wall = t1 - t0
    share = (cpu1 - cpu0) / wall if wall > 0 else 0
    print("first painted window (warm Wine server, %d runs): median %.3f s, min %.3f s, max %.3f s (goal <= 0.4 s)"
          % (len(firsts), statistics.median(firsts), min(firsts), max(firsts)))
    print("  floor: a program that only shows a plain window: median %.3f s, min %.3f s; the installer adds %.3f s"
          % (statistics.median(floors), min(floors), statistics.median(firsts) - statistics.median(floors)))
    print("windowed install of a %d MiB release: exit code %d, download %s in %.1f s (%.0f MiB/s)"
          % (a.size_mb, rc, "done" if ok else "NOT done", wall, a.size_mb / wall if wall else 0))
    print("window thread CPU during the download: %.2f s = %.2f%% of the download's wall time (goal < 5%%); "
          "%d progress steps shown" % (cpu1 - cpu0, 100 * share, progress))
    print("peak memory of the windowed installer (VmHWM): %.1f MiB" % (peak / 1024.0))
    return 0 if ok and rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
