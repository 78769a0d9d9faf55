#!/usr/bin/env python3
"""Unpack benchmark: the installer's 7-Zip layer (bench/unpack_win.cpp: the
same SevenZip::Extract the install step calls, under Wine) against native
`7zz x` on the same 1 GiB release-like archive: large incompressible files,
large compressible ones and many small ones, packed with 7zz -mx1.

    bench/unpack_bench.py [--size MiB] [--runs N] [--build build/win64]

Runs are interleaved; prints the median wall time of each, the time the
layer itself reported (without Wine's process start), and the ratio.
The archive is kept in build/bench/unpack/ for later runs.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = b"install component archive setup engine store window shortcut registry download slice index".split()


def make_tree(folder, mib):
    """Half incompressible (2 MiB files), 7/16 compressible text (2 MiB
    files), 1/16 small files of 16 KiB: per-file costs show up."""
    rnd = random.Random(1)
    os.makedirs(folder)
    big = 2 * 1024 * 1024
    for i in range(mib // 4):
        with open(os.path.join(folder, "blob%04d.bin" % i), "wb") as f:
            f.write(os.urandom(big))
    os.makedirs(os.path.join(folder, "text"))
    line_pool = [b" ".join(rnd.choice(WORDS) for _ in range(12)) + b"\n" for _ in range(4096)]
    for i in range(mib * 7 // 32):
        with open(os.path.join(folder, "text", "doc%04d.txt" % i), "wb") as f:
            data = b"".join(rnd.choice(line_pool) for _ in range(big // 80))
            f.write(data[:big])
    small = os.path.join(folder, "small")
    os.makedirs(small)
    for i in range(mib * 4):
        with open(os.path.join(small, "f%05d.dat" % i), "wb") as f:
            f.write(os.urandom(16 * 1024))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=1024, help="MiB of files in the archive")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    args = parser.parse_args()

    unpack = os.path.join(args.build, "bench", "unpack.exe")
    cache = os.path.join(args.build, "CMakeCache.txt")
    if not os.path.exists(unpack) or not os.path.exists(cache):
        sys.exit("no %s: run `make win64` first" % unpack)
    with open(cache) as f:
        dll = next(line.split("=", 1)[1].strip() for line in f if line.startswith("ZV_SEVENZIP_DLL:"))
    work = os.path.join(ROOT, "build", "bench", "unpack")
    archive = os.path.join(work, "release-%d.7z" % args.size)
    if not os.path.exists(archive):
        tree = os.path.join(work, "tree")
        shutil.rmtree(tree, ignore_errors=True)
        print("writing %d MiB of files and packing them (once)" % args.size, flush=True)
        make_tree(tree, args.size)
        subprocess.run(["7zz", "a", "-mx1", "-bd", archive + ".part", "."], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        os.rename(archive + ".part", archive)
        shutil.rmtree(tree)
    print("archive: %.0f MiB packed" % (os.path.getsize(archive) / 1048576), flush=True)

    session = os.path.join(ROOT, "build", "bench", "wine")
    subprocess.run([os.path.join(ROOT, "scripts", "wine-session.sh"), "start", session], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, WINEPREFIX=os.path.join(session, "prefix"), WINEDEBUG="-all")
    out = os.path.join(work, "out")
    rows = {"7zz x": [], "our layer (wall)": [], "our layer (extract)": []}
    try:
        for run in range(args.runs):
            for name in ("7zz x", "our layer"):
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run(["sync"])
                start = time.monotonic()
                if name == "7zz x":
                    subprocess.run(["7zz", "x", "-y", "-bd", "-o" + out, archive], check=True,
                                   stdout=subprocess.DEVNULL)
                    rows[name].append(time.monotonic() - start)
                else:
                    done = subprocess.run(["wine", unpack, "Z:" + dll.replace("/", "\\"),
                                           "Z:" + archive.replace("/", "\\"), "Z:" + out.replace("/", "\\")],
                                          env=env, capture_output=True, text=True)
                    wall = time.monotonic() - start
                    if done.returncode != 0:
                        sys.exit("unpack failed: %s %s" % (done.stdout, done.stderr))
                    rows["our layer (wall)"].append(wall)
                    rows["our layer (extract)"].append(float(done.stdout.split()[-2]))
                print("run %d %-10s %.2f s" % (run + 1, name, time.monotonic() - start), flush=True)
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "wine-session.sh"), "stop", session],
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(out, ignore_errors=True)
    print()
    print("| unpack of a %d MiB release archive | median (s) |" % args.size)
    print("|---|---|")
    for name, values in rows.items():
        print("| %s | %.2f |" % (name, statistics.median(values)))
    ratio = statistics.median(rows["our layer (extract)"]) / statistics.median(rows["7zz x"])
    print("our layer / native 7zz: %.2f" % ratio)


if __name__ == "__main__":
    main()
