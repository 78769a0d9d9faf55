#!/usr/bin/env python3
"""Download benchmark: the installer's segmented downloader (varlo_get.exe
under Wine) against native `curl -o` and `aria2c -x4 -s4 -k10M`, and against
the platform's limit: raw_get.exe, one plain socket into a file under the
same Wine. All fetch one file of random data from a real nginx on loopback.
The downloader also runs with the archive check the installer does: its MD5
computed while downloading (--md5), the old way of reading the file again
afterwards (--md5-after), and the MD5 of the file alone (--md5-file).

    bench/varlo_bench.py [--size MiB] [--runs N] [--build build/win64]

Runs are interleaved (curl, aria2c, varlo, curl, ...) so that the machine's
drift over time hits every tool alike. For each tool it prints the median
wall time, CPU time (user + system of the process and its waited-for
children) and peak RSS, then the ratios against the goals. The downloader
runs with one slice per hardware thread and its default 20 MiB disk cache,
as the installer does.

What the figures leave out: Wine's wineserver does some work for the
downloader's file and socket calls in a process of its own, which is not in
the downloader's CPU time; it is shown separately (its CPU time across the
downloader's runs).
"""
import argparse
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ensure_packages():
    missing = [p for p, exe in (("nginx-light", "nginx"), ("aria2", "aria2c"), ("curl", "curl"), ("time", "/usr/bin/time"))
               if shutil.which(exe) is None]
    if missing:
        print("installing", " ".join(missing), flush=True)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        if subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing], env=env,
                          stdout=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["apt-get", "update"], env=env, stdout=subprocess.DEVNULL, check=True)
            subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing], env=env,
                           stdout=subprocess.DEVNULL, check=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_data(path, mib):
    if os.path.exists(path) and os.path.getsize(path) == mib * 1024 * 1024:
        return
    print("writing %d MiB of random data" % mib, flush=True)
    with open(path, "wb") as out, open("/dev/urandom", "rb") as rnd:
        for _ in range(mib):
            out.write(rnd.read(1024 * 1024))
    os.chmod(path, 0o644)


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(8 * 1024 * 1024), b""):
            h.update(block)
    return h.hexdigest()


def start_nginx(work, root, port):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off;
worker_processes 1;
pid %(work)s/nginx.pid;
error_log %(work)s/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path %(work)s/tmp;
  proxy_temp_path %(work)s/tmp;
  fastcgi_temp_path %(work)s/tmp;
  uwsgi_temp_path %(work)s/tmp;
  scgi_temp_path %(work)s/tmp;
  server {
    listen 127.0.0.1:%(port)d;
    root %(root)s;
  }
}
""" % {"work": work, "root": root, "port": port})
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", work], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not start; see %s/nginx-error.log" % work)


def wineserver_cpu(prefix):
    """CPU seconds the prefix's wineserver has used so far."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            continue
    return 0.0


def timed(command, env, out_file):
    """(wall s, cpu s, peak RSS KiB, exit code) of one run."""
    stats = os.path.join(os.path.dirname(out_file), "time.txt")
    start = time.monotonic()
    printed = os.path.join(os.path.dirname(out_file), "stdout.txt")
    with open(printed, "wb") as sink:
        rc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", stats, *command], env=env,
                            stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.DEVNULL).returncode
    wall = time.monotonic() - start
    with open(stats) as f:
        user, system, rss = f.read().split()[-3:]
    return wall, float(user) + float(system), int(rss), rc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=1024, help="file size in MiB")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    args = parser.parse_args()

    ensure_packages()
    varlo_get = os.path.join(args.build, "tools", "varlo_get.exe")
    raw_get = os.path.join(args.build, "bench", "raw_get.exe")
    for program in (varlo_get, raw_get):
        if not os.path.exists(program):
            sys.exit("no %s: run `make win64` first" % program)
    work = os.path.join(ROOT, "build", "bench")
    data_dir = os.path.join(work, "data")
    out_dir = os.path.join(work, "out")
    os.makedirs(data_dir, exist_ok=True)
    os.chmod(work, 0o755)
    os.chmod(data_dir, 0o755)
    os.makedirs(out_dir, exist_ok=True)
    source = os.path.join(data_dir, "random.bin")
    make_data(source, args.size)
    expected_md5 = md5_of(source)

    session = os.path.join(work, "wine")
    subprocess.run([os.path.join(ROOT, "scripts", "wine-session.sh"), "start", session], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, WINEPREFIX=os.path.join(session, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d;winedbg.exe=d")
    port = free_port()
    nginx = start_nginx(work, data_dir, port)
    url = "http://127.0.0.1:%d/random.bin" % port
    out = os.path.join(out_dir, "random.bin")
    threads = str(os.cpu_count() or 1)
    win_out = "Z:" + out.replace("/", "\\")
    varlo_command = ["wine", varlo_get, url, win_out, "--threads", threads, "--quiet"]
    tools = [
        ("curl", ["curl", "-s", "-o", out, url]),
        ("aria2c", ["aria2c", "-q", "-x4", "-s4", "-k10M", "--file-allocation=none", "--allow-overwrite=true",
                    "--auto-file-renaming=false", "-d", out_dir, "-o", "random.bin", url]),
        ("raw", ["wine", raw_get, "127.0.0.1", str(port), "/random.bin", win_out]),
        ("varlo", varlo_command),
        ("varlo+md5", varlo_command + ["--md5"]),
        ("varlo,md5after", varlo_command + ["--md5-after"]),
        ("md5 alone", ["wine", varlo_get, "--md5-file", win_out]),
    ]
    results = {name: [] for name, _ in tools}
    server_cpu = 0.0
    try:
        for run in range(args.runs):
            for name, command in tools:
                # "md5 alone" hashes the file the run before it left.
                for leftover in (() if name == "md5 alone" else (out,)) + (out + ".varlo", out + ".efdindex",
                                                                          out + ".aria2"):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                before = wineserver_cpu(env["WINEPREFIX"]) if name == "varlo" else 0.0
                wall, cpu, rss, rc = timed(command, env, out)
                if name == "varlo":
                    server_cpu += wineserver_cpu(env["WINEPREFIX"]) - before
                if rc != 0 or os.path.getsize(out) != args.size * 1024 * 1024:
                    sys.exit("%s failed (exit code %d)" % (name, rc))
                if run == 0 and md5_of(out) != expected_md5:
                    sys.exit("%s wrote a file with the wrong MD5" % name)
                if "md5" in name:
                    with open(os.path.join(out_dir, "stdout.txt")) as f:
                        if "md5: %s" % expected_md5 not in f.read():
                            sys.exit("%s printed another MD5" % name)
                results[name].append((wall, cpu, rss))
                print("run %d %-7s wall %6.2f s  cpu %6.2f s  rss %7.1f MiB" % (run + 1, name, wall, cpu, rss / 1024),
                      flush=True)
    finally:
        nginx.send_signal(signal.SIGQUIT)
        nginx.wait()
        subprocess.run([os.path.join(ROOT, "scripts", "wine-session.sh"), "stop", session],
                       stdout=subprocess.DEVNULL)
        if os.path.exists(out):
            os.remove(out)

    median = {name: tuple(statistics.median(r[i] for r in rows) for i in range(3)) for name, rows in results.items()}
    print()
    print("%d MiB over loopback from nginx, median of %d runs" % (args.size, args.runs))
    print("| run | wall (s) | CPU (s) | peak RSS (MiB) |")
    print("|---|---|---|---|")
    for name, _ in tools:
        wall, cpu, rss = median[name]
        print("| %s | %.2f | %.2f | %.1f |" % (name, wall, cpu, rss / 1024))
    v, c, a, r = median["varlo"], median["curl"], median["aria2c"], median["raw"]
    hashed, alone = median["varlo+md5"], median["md5 alone"]
    print()
    print("wineserver CPU during the downloader's runs: %.2f s per run" % (server_cpu / args.runs))
    goals = [
        ("wall <= 1.15 x raw socket", v[0] / r[0], 1.15),
        ("CPU <= 1.2 x curl", v[1] / c[1], 1.2),
        ("peak RSS <= 40 MiB", v[2] / 1024, 40),
        ("download+MD5 <= 1.1 x max(download, MD5)", hashed[0] / max(v[0], alone[0]), 1.1),
        ("download+MD5 peak RSS <= 40 MiB", hashed[2] / 1024, 40),
    ]
    print("(varlo against curl: wall %.2f x, against aria2c: %.2f x; the old check, reading the file again "
          "afterwards: %.2f s)" % (v[0] / c[0], v[0] / a[0], median["varlo,md5after"][0]))
    for text, value, limit in goals:
        print("%-42s %7.2f  %s" % (text, value, "met" if value <= limit else "NOT met"))


if __name__ == "__main__":
    main()
