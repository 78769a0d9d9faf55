#!/usr/bin/env python3
"""Size of the installer: the signed file users download, and where its bytes
are, read from the linker map the build writes beside it
(build/win64/ZentrovaInstaller.map) and from its resource section.

    bench/size_bench.py [--build build/win64] [--by-folder] [--limit BYTES]

Every input section the link kept is counted for the part it came from: our
own code (by source folder with --by-folder), each library of the
dependency cache, the C++ and C runtimes, and the resources one by one. The
sections' alignment padding and the headers are the rest. With --limit, the
run fails when the signed installer is larger.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A kept input section: " .text  0xADDR  0xSIZE  FILE", the name on a line of
# its own when it is long.
SECTION = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\S+)$")
REST = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")

LIBRARIES = [
    ("libcrypto.a", "OpenSSL libcrypto"),
    ("libsqlite3.a", "SQLite"),
    ("libSQLiteCpp.a", "SQLiteCpp"),
    ("libcurl.a", "libcurl"),
    ("libpugixml.a", "pugixml"),
    ("libzip.a", "libzip"),
    ("libz.a", "zlib"),
    ("libstdc++.a", "libstdc++"),
    ("libsupc++.a", "libstdc++"),
    ("libgcc", "gcc runtime"),
    ("libwinpthread.a", "winpthreads"),
    ("libmingwex.a", "MinGW C runtime"),
    ("libmsvcrt", "MinGW C runtime"),
    ("libucrt", "MinGW C runtime"),
    ("crt2", "MinGW C runtime"),
    ("crtbegin.o", "MinGW C runtime"),
    ("crtend.o", "MinGW C runtime"),
]


def part_of(path, by_folder):
    """Which part an input file belongs to."""
    base = os.path.basename(path.split("(")[0])
    for marker, part in LIBRARIES:
        if base.startswith(marker) or base == marker:
            return part
    if "/x86_64-w64-mingw32/lib/" in path or path.startswith("delayload/") or path == "dll stuff":
        return "Windows import stubs"
    if path.startswith("src/"):
        if not by_folder:
            return "our code"
        folder = path.split("/")[1]
        if folder == "ui" and "/kit/" in path:
            folder = "ui/kit"
        return "our code: src/%s" % folder
    return "other: " + base


def map_parts(map_path, by_folder):
    parts = {}
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    pending = None
    for line in lines[start:]:
        m = SECTION.match(line)
        name = None
        if m:
            name, size, path = m.group(1), int(m.group(3), 16), m.group(4)
        elif pending:
            r = REST.match(line)
            if r:
                name, size, path = pending, int(r.group(2), 16), r.group(3)
        pending = None
        if name is None:
            n = NAME_ONLY.match(line)
            if n and n.group(1).startswith("."):
                pending = n.group(1)
            continue
        # Debug and bss sections take no room in the file; .rsrc is read below.
        if size == 0 or name.startswith((".debug", ".bss", ".tls$")) or name == "COMMON" or ".rsrc" in name:
            continue
        if path.endswith(".res"):
            continue
        part = part_of(path, by_folder)
        parts[part] = parts.get(part, 0) + size
    return parts


def resources(exe):
    """[(name, bytes)] of the resource leaves, from the PE's resource directory."""
    with open(exe, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    rsrc = None
    for i in range(sections):
        name, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            rsrc = (vaddr, raw)
    if not rsrc:
        return []
    vaddr, raw = rsrc
    types = {3: "icon image", 14: "icon group", 16: "version", 24: "manifest"}
    out = []

    def walk(offset, path):
        named, ids = struct.unpack_from("<HH", data, raw + offset + 12)
        for k in range(named + ids):
            ident, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * k)
            if ident & 0x80000000:
                at = raw + (ident & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                label = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            else:
                label = types.get(ident, str(ident)) if not path else str(ident)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + [label])
            else:
                rva, size = struct.unpack_from("<II", data, raw + target)
                out.append(("/".join(path[:2]), size))
    walk(0, [])
    merged = {}
    for name, size in out:
        merged[name] = merged.get(name, 0) + size
    return sorted(merged.items(), key=lambda item: -item[1])


def is_signed(exe):
    """Whether the PE file has a certificate table (an Authenticode signature)."""
    with open(exe, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (112 if magic == 0x20B else 96)
    address, size = struct.unpack_from("<II", data, directories + 8 * 4)
    return address != 0 and size != 0


def signed_size(build, exe):
    """The installer as shipped: signed (the build signs it with the build
    tree's publisher; an unsigned one is signed here the same way)."""
    if is_signed(exe):
        return os.path.getsize(exe)
    signed = os.path.join(build, "bench", "ZentrovaInstaller.signed.exe")
    os.makedirs(os.path.dirname(signed), exist_ok=True)
    publisher = os.path.join(build, "test-publisher")
    if os.path.exists(signed):
        os.remove(signed)
    subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(publisher, "publisher.pem"),
                    "-key", os.path.join(publisher, "publisher.key"), "-h", "sha256",
                    "-in", exe, "-out", signed], check=True, stdout=subprocess.DEVNULL)
    return os.path.getsize(signed)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "win64"))
    p.add_argument("--by-folder", action="store_true", help="our code by source folder")
    p.add_argument("--limit", type=int, default=0, help="fail when the signed installer is larger")
    a = p.parse_args()
    exe = os.path.join(a.build, "ZentrovaInstaller.exe")
    map_path = os.path.join(a.build, "ZentrovaInstaller.map")
    if not os.path.exists(map_path) or os.path.getmtime(map_path) < os.path.getmtime(exe) - 5:
        sys.exit("no linker map of this build of %s (build it again)" % exe)
    size = os.path.getsize(exe)
    signed = signed_size(a.build, exe)
    rows = sorted(map_parts(map_path, a.by_folder).items(), key=lambda item: -item[1])
    res = resources(exe)
    counted = sum(s for _, s in rows) + sum(s for _, s in res)
    print("ZentrovaInstaller.exe, signed: %d bytes (%s)" % (signed, "as built" if signed == size else
                                                              "%d unsigned" % size))
    print()
    print("| part | bytes |")
    print("|---|---:|")
    for part, s in rows:
        print("| %s | %d |" % (part, s))
    for name, s in res:
        print("| resource %s | %d |" % (name, s))
    print("| headers, padding, signature | %d |" % (signed - counted))
    if a.limit and signed > a.limit:
        sys.exit("the signed installer is %d bytes, over the limit of %d" % (signed, a.limit))


if __name__ == "__main__":
    main()
