#!/usr/bin/env python3
"""A flaky link: the same silent install (a client archive of about 100 MB), once straight
from the local product server and once through tools/reset_proxy.py, which
resets a share of the connections (30 % by default, seeded) at random byte
counts, as dropped Wi-Fi does. Both under Wine, in a session of their own;
the runs are interleaved. Prints the wall time of each install, the medians
and their ratio (goal: flaky at most 3x clean, or clean + 5 s), and checks
that every install completed with the release's archives.

    bench/flaky_bench.py [--runs N] [--share 0.3] [--build build/win64] [--host build/host]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from bench_session import server_and_session  # noqa: E402
from wine_harness import ADMIN_SETTINGS_KEY, PRODUCT_KEY, wait_for  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    p.add_argument("--host", default=os.path.join(ROOT, "build", "host"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--share", type=float, default=0.3)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--min-bytes", type=int, default=0)
    p.add_argument("--max-bytes", type=int, default=10 * 1024 * 1024)
    args = p.parse_args()
    work = os.path.join(ROOT, "build", "bench", "flaky")
    os.makedirs(work, exist_ok=True)
    release = os.path.join(work, "release")
    if not os.path.exists(os.path.join(release, "release.json")):
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_release.py"), "--out", release,
                        "--setup", os.path.join(args.build, "tools", "setup_standin.exe"),
                        "--peer", os.path.join(args.build, "tools", "ipc_peer.exe"), "--extra-mb", "client=20"],
                       check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(release, "release.json")) as f:
        release_bytes = sum(os.path.getsize(os.path.join(release, c["file"])) for c in json.load(f)["components"]
                            if c["name"] == "client")
    with server_and_session(args.build, args.host, work, ["--release", release], "flaky") as (wine, server, ports,
                                                                                                exe, _):
        port_file = os.path.join(work, "proxy.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        proxy_log = os.path.join(work, "proxy.jsonl")
        proxy = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "reset_proxy.py"), "--port-file",
                                  port_file, "--upstream", "127.0.0.1:%d" % ports["https"], "--share",
                                  str(args.share), "--seed", str(args.seed), "--min-bytes", str(args.min_bytes),
                                  "--max-bytes", str(args.max_bytes), "--log", proxy_log])
        try:
            if not wait_for(lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0):
                raise SystemExit("the resetting proxy did not start")
            with open(port_file) as f:
                flaky_port = int(f.read())
            times = {"clean": [], "flaky": []}
            for run in range(args.runs):
                for kind in ("clean", "flaky"):
                    port = ports["https"] if kind == "clean" else flaky_port
                    wine.forget_product()
                    for name in ("ServiceHost", "ServiceTestHost"):
                        wine.reg_set(ADMIN_SETTINGS_KEY, name, "REG_SZ", "localhost:%d" % port)
                    if os.path.exists(proxy_log):
                        os.remove(proxy_log)
                    started = time.monotonic()
                    rc, _ = wine.run(exe, "--mode=2", timeout=600)
                    took = time.monotonic() - started
                    with open(wine.installer_log(), encoding="utf-8", errors="replace") as f:
                        log = f.read()
                    if rc != 0 or wine.reg_query(PRODUCT_KEY, "ChannelId") is None:
                        print(log[-4000:])
                        raise SystemExit("%s run %d: exit code %d" % (kind, run + 1, rc))
                    resets = carried = 0
                    if kind == "flaky" and os.path.exists(proxy_log):
                        with open(proxy_log) as f:
                            lines = [json.loads(line) for line in f]
                        resets = sum(1 for line in lines if line["reset"])
                        carried = sum(line["bytes"] for line in lines)
                    times[kind].append(took)
                    print("run %d %-5s %6.1f s  (resets %d, %.1f MB carried for %.1f MB of archives, "
                          "download attempts %d)" % (run + 1, kind, took, resets, carried / 1e6, release_bytes / 1e6,
                                                     log.count(" times, result ")))
            clean, flaky = statistics.median(times["clean"]), statistics.median(times["flaky"])
            print("\nmedian clean %.1f s, flaky %.1f s, ratio %.2f (goal: <= 3.0, or <= clean + 5 s)" %
                  (clean, flaky, flaky / clean))
        finally:
            proxy.terminate()
            proxy.wait()


if __name__ == "__main__":
    main()
