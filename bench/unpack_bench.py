#!/usr/bin/env python3
"""Unpack benchmark: the installer's 7-Zip layer (bench/unpack_win.cpp: the
same SevenZip::Extract the install step calls, under Wine) against native
`7zz x` on the same 1 GiB release-like archive: large incompressible files,
large compressible ones and many small ones, packed with 7zz -mx1.

    bench/unpack_bench.py [--size MiB] [--runs N] [--build build/win64]

Runs are interleaved; prints the median wall time of each, the time the
layer itself reported (without Wine's process start), and the ratio.
With --parts, the three kinds of content are also timed alone, each in an
archive of its own, plus the small files spread over 64 folders instead of
one: this shows which kind the ratio comes from (the decoder, writing large
files, or creating many files, whose cost under Wine grows with the number of
files already in the folder).
The archives are kept in build/bench/unpack/ for later runs.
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


def make_blobs(folder, mib):
    """Incompressible 2 MiB files: half of the release."""
    os.makedirs(folder, exist_ok=True)
    for i in range(mib // 4):
        with open(os.path.join(folder, "blob%04d.bin" % i), "wb") as f:
            f.write(os.urandom(2 * 1024 * 1024))


def make_text(folder, mib):
    """Compressible text in 2 MiB files: 7/16 of the release."""
    rnd = random.Random(1)
    big = 2 * 1024 * 1024
    os.makedirs(os.path.join(folder, "text"), exist_ok=True)
    line_pool = [b" ".join(rnd.choice(WORDS) for _ in range(12)) + b"\n" for _ in range(4096)]
    for i in range(mib * 7 // 32):
        with open(os.path.join(folder, "text", "doc%04d.txt" % i), "wb") as f:
            data = b"".join(rnd.choice(line_pool) for _ in range(big // 80))
            f.write(data[:big])


def make_small(folder, mib, folders=1):
    """16 KiB files, 1/16 of the release: per-file costs show up."""
    count = mib * 4
    for i in range(count):
        sub = os.path.join(folder, "small") if folders == 1 else os.path.join(folder, "small", "d%02d" % (i % folders))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%05d.dat" % i), "wb") as f:
            f.write(os.urandom(16 * 1024))


def make_tree(folder, mib):
    make_blobs(folder, mib)
    make_text(folder, mib)
    make_small(folder, mib)


PARTS = {
    "whole release": make_tree,
    "large random files": make_blobs,
    "large text files": make_text,
    "small files, 1 folder": make_small,
    "small files, 64 folders": lambda folder, mib: make_small(folder, mib, 64),
}


def archive_of(work, key, maker, mib):
    """The archive of one part, made once with 7zz -mx1 and kept."""
    archive = os.path.join(work, "release-%d.7z" % mib if key == "whole release" else
                           "%s-%d.7z" % (key.replace(" ", "-").replace(",", ""), mib))
    if not os.path.exists(archive):
        tree = os.path.join(work, "tree")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        print("writing the files of '%s' and packing them (once)" % key, flush=True)
        maker(tree, mib)
        subprocess.run(["7zz", "a", "-mx1", "-bd", archive + ".part", "."], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        os.rename(archive + ".part", archive)
        shutil.rmtree(tree)
    return archive


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=1024, help="MiB of files in the archive")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    parser.add_argument("--parts", action="store_true", help="also time each kind of content alone")
    args = parser.parse_args()

    unpack = os.path.join(args.build, "bench", "unpack.exe")
    named = os.path.join(args.build, "bench", "sevenzip_dll.txt")
    cache = os.path.join(args.build, "CMakeCache.txt")
    if not os.path.exists(unpack) or not (os.path.exists(named) or os.path.exists(cache)):
        sys.exit("no %s: run `make win64` first" % unpack)
    if os.path.exists(named):  # the library the tree's installer carries
        with open(named) as f:
            dll = f.read().strip()
    else:  # a tree from before that file: the cache entry it had
        with open(cache) as f:
            dll = next(line.split("=", 1)[1].strip() for line in f if line.startswith("ZV_SEVENZIP_DLL:"))
    work = os.path.join(ROOT, "build", "bench", "unpack")
    os.makedirs(work, exist_ok=True)
    keys = list(PARTS) if args.parts else ["whole release"]
    archives = {key: archive_of(work, key, PARTS[key], args.size) for key in keys}
    for key, archive in archives.items():
        print("%s: %.0f MiB packed" % (key, os.path.getsize(archive) / 1048576), flush=True)

    session = os.path.join(ROOT, "build", "bench", "wine")
    subprocess.run([os.path.join(ROOT, "scripts", "wine-session.sh"), "start", session], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, WINEPREFIX=os.path.join(session, "prefix"), WINEDEBUG="-all")
    out = os.path.join(work, "out")
    rows = {key: {"7zz x": [], "our layer (wall)": [], "our layer (extract)": []} for key in keys}
    try:
        for run in range(args.runs):
            for key, archive in archives.items():
                for name in ("7zz x", "our layer"):
                    shutil.rmtree(out, ignore_errors=True)
                    subprocess.run(["sync"])
                    start = time.monotonic()
                    if name == "7zz x":
                        subprocess.run(["7zz", "x", "-y", "-bd", "-o" + out, archive], check=True,
                                       stdout=subprocess.DEVNULL)
                        rows[key][name].append(time.monotonic() - start)
                    else:
                        done = subprocess.run(["wine", unpack, "Z:" + dll.replace("/", "\\"),
                                               "Z:" + archive.replace("/", "\\"), "Z:" + out.replace("/", "\\")],
                                              env=env, capture_output=True, text=True)
                        wall = time.monotonic() - start
                        if done.returncode != 0:
                            sys.exit("unpack failed: %s %s" % (done.stdout, done.stderr))
                        rows[key]["our layer (wall)"].append(wall)
                        rows[key]["our layer (extract)"].append(float(done.stdout.split()[-2]))
                    print("run %d %-24s %-10s %.2f s" % (run + 1, key, name, time.monotonic() - start), flush=True)
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "wine-session.sh"), "stop", session],
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(out, ignore_errors=True)
    print()
    print("| content (%d MiB release) | 7zz x (s) | our layer, wall (s) | our layer, extract (s) | ratio |" % args.size)
    print("|---|---|---|---|---|")
    medians = {key: {name: statistics.median(values) for name, values in rows[key].items()} for key in keys}
    for key, median in medians.items():
        print("| %s | %.2f | %.2f | %.2f | %.2f |" % (key, median["7zz x"], median["our layer (wall)"],
                                                       median["our layer (extract)"],
                                                       median["our layer (extract)"] / median["7zz x"]))
    whole = medians["whole release"]
    print("our layer / native 7zz: %.2f" % (whole["our layer (extract)"] / whole["7zz x"]))


if __name__ == "__main__":
    main()
