#!/usr/bin/env python3
"""Builds the sample product's release for the local product server: real 7z
archives (made with Debian's 7zz) holding the stand-in Setup.exe, its
install.json and the payload, plus release.json naming them. The server
computes sizes and MD5s from the files.

    make_release.py --out DIR --setup Setup.exe --peer ipc_peer.exe
                    [--version 5.3.0.0] [--setup-exit NAME=CODE]... [--setup-delay NAME=MS]...
                    [--omit NAME=FILE]... [--extra-mb NAME=MIB]... [--setup-wait NAME=PATH]...

Components:
  client (type 1, the store client): ZentrovaLauncher.exe, Uninstall.exe and
    resources/icon/apk.ico at the archive's root (the installer checks them
    after unpacking); its setup installs them into <InstallPath>\\Application,
    and Zentrova.exe (the stand-in store, ipc_peer) and ZentrovaEmulator.exe
    into <InstallPath>\\Application\\<version>, and writes the engine's
    Version value.
  engine (type 2): a data file installed into <InstallPath>\\Engine.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ICON = bytes.fromhex("0000010001001010000001002000680400001600000028000000100000002000000001002000000000000000"
                     "0000000000000000000000000000") + bytes(1024 + 64)


def build_component(out, staging, name, version, setup, files, payload, registry, exit_code, omit=(), delay_ms=0,
                    wait_for=""):
    folder = os.path.join(staging, name)
    os.makedirs(folder)
    shutil.copy(setup, os.path.join(folder, "Setup.exe"))
    for relative, source in payload.items():
        if relative in omit:
            continue
        target = os.path.join(folder, *relative.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if isinstance(source, bytes):
            with open(target, "wb") as f:
                f.write(source)
        else:
            shutil.copy(source, target)
    plan = {"component": name, "version": version, "exit_code": exit_code, "delay_ms": delay_ms, "files": files,
            "registry": registry}
    if wait_for:
        plan["wait_for"] = wait_for
    with open(os.path.join(folder, "install.json"), "w") as f:
        json.dump(plan, f, indent=1)
    archive = os.path.join(out, name + ".7z")
    if os.path.exists(archive):
        os.remove(archive)
    # Random data does not compress: store it (-mx0) rather than spend minutes trying.
    # Otherwise the fast level with a dictionary larger than one stand-in
    # program: the copies of the same program then shrink to one, as with the
    # default level, in a fifth of the time (tests build releases while they run).
    level = ["-mx0"] if os.path.exists(os.path.join(folder, "payload", "extra.bin")) else ["-mx1", "-md=24m"]
    subprocess.run(["7zz", "a", "-bd", "-y", *level, archive, "."], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return archive


def RandomFile(staging, name, mib):
    """A file of `mib` MiB of random bytes (incompressible, as real archives are)."""
    path = os.path.join(staging, name + "-extra.bin")
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--version", default="5.3.0.0")
    parser.add_argument("--setup-exit", action="append", default=[], help="NAME=CODE")
    parser.add_argument("--setup-delay", action="append", default=[], help="NAME=MS: the setup takes that long")
    parser.add_argument("--setup-wait", action="append", default=[],
                        help="NAME=PATH: the setup, its work done, makes PATH.waiting and waits until the "
                             "Windows file PATH exists (tests)")
    parser.add_argument("--omit", action="append", default=[], help="NAME=FILE: leave FILE out of NAME's archive")
    parser.add_argument("--extra-mb", action="append", default=[],
                        help="NAME=MIB: adds a file of that many MiB of random bytes to NAME's archive (benchmarks)")
    args = parser.parse_args()
    exits = dict(item.split("=", 1) for item in args.setup_exit)
    delays = dict(item.split("=", 1) for item in args.setup_delay)
    extra_mb = dict(item.split("=", 1) for item in args.extra_mb)
    waits = dict(item.split("=", 1) for item in args.setup_wait)

    def extra(name):
        mib = int(extra_mb.get(name, 0))
        return {"payload/extra.bin": RandomFile(staging, name, mib)} if mib else {}
    os.makedirs(args.out, exist_ok=True)
    v = args.version
    with tempfile.TemporaryDirectory() as staging:
        build_component(
            args.out, staging, "client", v, args.setup,
            files=[{"from": "ZentrovaLauncher.exe", "to": "Application/ZentrovaLauncher.exe"},
                   {"from": "Uninstall.exe", "to": "Application/Uninstall.exe"},
                   {"from": "resources/icon/apk.ico", "to": "Application/apk.ico"},
                   {"from": "payload/Zentrova.exe", "to": "Application/{version}/Zentrova.exe"},
                   {"from": "payload/ZentrovaEmulator.exe", "to": "Application/{version}/ZentrovaEmulator.exe"}],
            payload={"ZentrovaLauncher.exe": args.peer, "Uninstall.exe": args.peer,
                     "resources/icon/apk.ico": ICON, "payload/Zentrova.exe": args.peer,
                     "payload/ZentrovaEmulator.exe": args.peer, **extra("client")},
            registry=[{"key": "SOFTWARE\\Corvell\\Zentrova\\ZentrovaEmulator", "name": "Version",
                       "value": "{version}"}],
            exit_code=int(exits.get("client", 0)), delay_ms=int(delays.get("client", 0)), wait_for=waits.get("client", ""),
            omit=[item.split("=", 1)[1] for item in args.omit if item.startswith("client=")])
        build_component(
            args.out, staging, "engine", v, args.setup,
            files=[{"from": "payload/engine.bin", "to": "Engine/engine.bin"}],
            payload=dict({"payload/engine.bin": bytes(range(256)) * 4096}, **extra("engine")),
            registry=[], exit_code=int(exits.get("engine", 0)), delay_ms=int(delays.get("engine", 0)),
            wait_for=waits.get("engine", ""))
    release = {"version": v, "exp_id": "exp-sample",
               "components": [{"name": "client", "type": 1, "version": v, "file": "client.7z"},
                              {"name": "engine", "type": 2, "version": v, "file": "engine.7z"}]}
    with open(os.path.join(args.out, "release.json"), "w") as f:
        json.dump(release, f, indent=1)
    print("release %s in %s" % (v, args.out))


if __name__ == "__main__":
    sys.exit(main())
