#!/usr/bin/env python3
"""Size of the installer: the signed file users download, and where its bytes
are, read from the linker map the build writes beside it
(build/win64/ZentrovaInstaller.map) and from its resource section.

    bench/size_bench.py [--build build/win64] [--by-folder] [--limit BYTES]

Every input section the link (lld) kept is counted for the part it came
from: our own code (by source folder with --by-folder), each library of the
dependency cache, the C++ and C runtimes, and the resources one by one. The
map names an archive member without its archive, so the archives the build
links are listed to find each member's owner. What the linker makes itself
(import tables, relocations), the headers, the sections' alignment padding
and the signature are the rest. With --limit, the
run fails when the signed installer is larger.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# lld's map: an output section is "ADDR SIZE ALIGN NAME"; each input section
# kept in it is "ADDR SIZE ALIGN<9 spaces>FILE:(SECTION)", FILE being an object's
# path or, for an archive member, the member's name alone; symbols follow at a
# deeper indent with size 0.
INPUT = re.compile(r"^[0-9a-f]{8,16} ([0-9a-f]{8}) +\d+ {9}(\S.*):\((.*)\)$")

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
    ("libgcc.a", "gcc runtime"),
    ("libgcc_eh.a", "gcc runtime"),
    ("libpthread.a", "winpthreads"),
    ("libmingw32.a", "MinGW C runtime"),
    ("libmingwex.a", "MinGW C runtime"),
    ("libmoldname.a", "MinGW C runtime"),
    ("libmsvcrt.a", "MinGW C runtime"),
]
# Members of Windows' import libraries (the jump stub of one imported function)
# and of the delay-load libraries the build makes from them.
IMPORT_STUB = re.compile(r"^lib\w+?[sdht]\d*\.o$|_delay_a_[sdht]\d*\.o$")
# Members of MinGW-w64's other static libraries (libuuid, the GDI+ helpers).
MINGW_MEMBER = re.compile(r"^lib64_lib\w+_a-[\w-]+\.o$")


def toolchain_dirs():
    out = []
    for name in ("libstdc++.a", "libkernel32.a"):
        path = subprocess.run(["x86_64-w64-mingw32-g++-posix", "-print-file-name=" + name],
                              capture_output=True, text=True).stdout.strip()
        if os.path.isabs(path):
            out.append(os.path.dirname(path))
    return out


def deps_prefix(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("ZV_DEPS_PREFIX:"):
                return line.split("=", 1)[1].strip()
    return None


def member_owners(build):
    """{member name: (archive path, part)} for the archives the installer links."""
    archives = []
    for folder, _, files in os.walk(os.path.join(build, "src")):
        archives += [os.path.join(folder, f) for f in files if f.endswith(".a")]
    ours = set(archives)
    prefix = deps_prefix(build)
    dirs = ([os.path.join(prefix, "lib")] if prefix else []) + toolchain_dirs()
    for d in dirs:
        archives += [os.path.join(d, name) for name, _ in LIBRARIES if os.path.exists(os.path.join(d, name))]
    owners = {}
    for archive in archives:
        names = subprocess.run(["x86_64-w64-mingw32-ar", "t", archive], capture_output=True,
                               text=True).stdout.split()
        for name in names:
            owners.setdefault(name, (archive, archive in ours))
    return owners


def part_of(path, owners, build, by_folder):
    """Which part an input file belongs to."""
    src = os.path.join(build, "src") + os.sep
    if path.startswith("src/"):
        folder = path
    elif "/" not in path and path in owners:
        archive, ours = owners[path]
        if not ours:
            base = os.path.basename(archive)
            return next(part for marker, part in LIBRARIES if marker == base)
        folder = os.path.relpath(archive, build)
    elif path.endswith(".res"):
        return None
    elif IMPORT_STUB.search(os.path.basename(path)):
        return "Windows import stubs"
    elif MINGW_MEMBER.match(path):
        return "MinGW C runtime"
    elif "/x86_64-w64-mingw32/lib/" in path or "/gcc/x86_64-w64-mingw32/" in path:
        return "MinGW C runtime"
    else:
        return "other: " + os.path.basename(path)
    if not by_folder:
        return "our code"
    parts = folder.split("/")
    name = parts[1] if len(parts) > 2 else "app"
    if name == "ui" and "kit" in parts[2:-1]:
        name = "ui/kit"
    return "our code: src/%s" % name


def map_parts(map_path, build, by_folder):
    owners = member_owners(build)
    parts = {}
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INPUT.match(line.rstrip("\n"))
            if not m:
                continue
            size, path, section = int(m.group(1), 16), m.group(2), m.group(3)
            # The resources are read from the file below, one by one.
            if size == 0 or section.startswith(".rsrc"):
                continue
            part = part_of(path, owners, build, by_folder)
            if part:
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
    rows = sorted(map_parts(map_path, a.build, a.by_folder).items(), key=lambda item: -item[1])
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
