"""Kills the silent installer (SIGKILL to its Wine process) at 30 moments
spread over a whole run, and after each kill runs it again to the end:

- every rerun exits 0 and leaves a product equal to an uninterrupted install:
  the installed files and the product's data folder (by content), the
  product's registry values, its uninstall entry, URL protocol and start-up
  entry, and the shortcuts;
- a download that was interrupted resumes from its index: no request of the
  rerun starts inside bytes that the index left by the killed run records;
- nothing the killed run left (index, temporary file, half-unpacked folder,
  the single-instance mutex) stands in the way: no index or temporary
  download file is left once the rerun has finished.

The kill moments are random points in each phase of an uninterrupted run
(PHASES: start-up and update request, download, archive check and unpacking,
setup program, registry and shell steps, hand-over), found from that run's
log. For kills in the start-up and the download the server paces the client
archive (about 4 MB) so that the download lasts about 15 s (the downloader
saves its index every 10 s); kills in the later phases use an unpaced run's
timeline. The setup program takes half a second. The seed is printed;
ZV_KILL_SEED repeats it.
"""
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

from wine_harness import InstallerCase, control, first_log_time, parse_options

ARGS = None
KILLS = 30
# The run's phases: a name, the log line that ends it (the last one ends with
# the process) and how many of the kills land in it.
PHASES = (
    ("start-up and update request", "request compinfo success", 4),
    ("download", "download success", 8),
    ("archive check and unpacking", "extract file success", 4),
    ("setup program", "execute setup success", 5),
    ("registry and shell", "NotifyComplete", 4),
    ("hand-over to the store", None, 5),
)
# The downloader saves its index every 10 s: the download phase must outlast
# that for some kills to leave an index with saved bytes behind.
RATE = 256 * 1024  # bytes per second (the archive comes over one connection)
SETUP_MS = 500
TITLE = "CorvellZentrova-畅玩手机游戏"

# Registry keys that make up the product (host .reg file, key path prefix).
PRODUCT_KEYS = (
    ("system.reg", r"software\\corvell"),
    ("system.reg", r"software\\microsoft\\windows\\currentversion\\uninstall\\zentrova"),
    ("system.reg", r"software\\classes\\zentrova"),
    ("system.reg", r"software\\microsoft\\windows\\currentversion\\run"),
    ("user.reg", r"software\\corvell"),
    ("user.reg", r"software\\microsoft\\windows\\currentversion\\run"),
)
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")
# Values that differ between any two installs, interrupted or not: when the
# install happened (seconds) and the run's own identifiers.
# The IPC statistics count the messages of every run (progress messages
# depend on how long a run took).
VOLATILE_VALUES = {"ipc_send_analysis", "ipc_recv_analysis"}
# Files that are not the product: the stand-ins' journals of how they were
# started, logs, SQLite's shared-memory and write-ahead files (their bytes
# depend on when the database was last checkpointed), and the telemetry
# queue (a killed run's events rightly wait there to be sent).
VOLATILE_FILES = re.compile(r"(^|/)(setup_calls\.jsonl|ipc_peer\.jsonl|[^/]*\.log|[^/]*\.db-(wal|shm)|vc_[^/]*\.db)$")
LEFTOVER = re.compile(r"\.(efdindex|varlo)$")


def read_reg_file(path):
    """{key: {value name: raw data}} of a Wine registry file (lower-case keys)."""
    keys = {}
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("["):
            current = keys.setdefault(line[1:line.index("]")].lower(), {})
            continue
        if current is None or not line or line.startswith("#") or line.startswith(";"):
            continue
        while line.endswith("\\") and i < len(lines):  # continued hex data
            line = line[:-1] + lines[i].strip()
            i += 1
        name, sep, data = line.partition("=") if line.startswith("@") else _split_named(line)
        if sep:
            current[name] = data
    return keys


def _split_named(line):
    m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
    return (m.group(1), "=", m.group(2)) if m else ("", "", "")


class KillTest(InstallerCase):
    maxDiff = None
    block = '{"channel_id":3101,"app_id":"com.game.one","client_pseudo_protocol":"Zentrova://open?x=1"}'
    work_prefix = "zv_e2e_kill_"
    session_per = "class"

    @classmethod
    def served_release(cls):
        cls.release = os.path.join(cls.work, "release")
        subprocess.run([sys.executable, ARGS.make_release, "--out", cls.release, "--setup", ARGS.setup,
                        "--peer", ARGS.peer, "--setup-delay", "client=%d" % SETUP_MS], check=True, stdout=subprocess.DEVNULL)
        return cls.release

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = os.path.join(cls.session, "prefix")
        seed = int(os.environ.get("ZV_KILL_SEED", time.time_ns() % 1000000))
        print("kill test seed:", seed, "(ZV_KILL_SEED=%d repeats it)" % seed, flush=True)
        cls.random = random.Random(seed)
        # The machine every run starts from: the product server's settings
        # made, nothing of the product yet. Its registry files are kept.
        for key in (r"HKLM\SOFTWARE\Corvell", r"HKCU\SOFTWARE\Corvell",
                    r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova",
                    r"HKLM\SOFTWARE\Classes\Zentrova"):
            cls.wine.reg_delete(key)
        cls.wine.use_product_server(ARGS.server, trust_in_root_store=True)
        cls.wine.kill_all()
        for name in REGISTRY_FILES:
            shutil.copyfile(os.path.join(cls.prefix, name), os.path.join(cls.work, name))

    # --- the machine ---------------------------------------------------------

    def stop_wine(self):
        """Ends every Windows process of the session (a killed installer's
        setup program or a started store among them) and lets the wineserver
        write the registry to its files."""
        self.wine.kill_all()

    def product_paths(self):
        c = self.wine.c_drive
        return [c("Program Files", "Corvell"), c("ZentrovaData"),
                os.path.join(self.wine.temp_dir(), "Corvell")]

    def links(self):
        found = []
        for root in (self.wine.c_drive("users"), self.wine.c_drive("ProgramData")):
            for dirpath, _, files in os.walk(root):
                found += [os.path.join(dirpath, f) for f in files if f.endswith(".lnk") and TITLE in f]
        return sorted(found)

    def forget_product(self):
        """A machine without the product: the session stopped, its registry
        files put back as they were before the first install (the product
        server's settings made), the product's folders and shortcuts gone."""
        self.stop_wine()
        for name in REGISTRY_FILES:
            shutil.copyfile(os.path.join(self.work, name), os.path.join(self.prefix, name))
        for path in self.product_paths():
            shutil.rmtree(path, ignore_errors=True)
        for link in self.links():
            os.remove(link)

    def snapshot(self):
        """What the product is on this machine, comparable across installs."""
        self.stop_wine()
        registry = {}
        for name, prefix in PRODUCT_KEYS:
            for key, values in read_reg_file(os.path.join(self.prefix, name)).items():
                if key.startswith(prefix):
                    kept = {v: d for v, d in values.items() if v.lower() not in VOLATILE_VALUES}
                    if prefix.endswith("\\run"):
                        kept = {v: d for v, d in kept.items() if "zentrova" in (v + d).lower()}
                    if kept:
                        registry[name + ":" + key] = kept
        files = {}
        for base in self.product_paths():
            for dirpath, _, names in os.walk(base):
                for n in names:
                    path = os.path.join(dirpath, n)
                    rel = os.path.relpath(path, self.prefix)
                    if VOLATILE_FILES.search(rel.replace(os.sep, "/")):
                        continue
                    with open(path, "rb") as f:
                        files[rel] = hashlib.md5(f.read()).hexdigest()
        links = [os.path.relpath(p, self.prefix) for p in self.links()]
        return {"registry": registry, "files": files, "links": links}

    def leftovers(self):
        found = []
        for dirpath, _, names in os.walk(self.wine.c_drive()):
            found += [os.path.join(dirpath, n) for n in names if LEFTOVER.search(n)]
        return found

    def indexes(self):
        """{index path: {slice begin: saved bytes}} of the download indexes on the machine."""
        out = {}
        for path in self.leftovers():
            if not path.endswith(".efdindex"):
                continue
            with open(path, "rb") as f:
                raw = f.read()
            try:
                record = json.loads(raw[raw.index(b"{"):])
            except ValueError:
                continue  # written only in part when the process died
            out[path] = {s["begin"]: s["capacity"] for s in record["slices"] if s["capacity"] > 0}
        return out

    # --- the server ----------------------------------------------------------

    def fresh_start(self, paced):
        """A machine without the product and a server that has seen nothing,
        pacing the client archive when asked."""
        self.forget_product()
        control(ARGS.server, "/__control/reset", {})
        if paced:
            control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": str(RATE),
                                                      "count": 1000})

    def client_gets(self):
        return [r for r in control(ARGS.server, "/__control/requests")
                if r["method"] == "GET" and r["path"].startswith("/files/client.7z")]

    @staticmethod
    def range_start(request):
        m = re.match(r"bytes=(\d+)-", request.get("verdict", ""))
        if m:
            return int(m.group(1))
        for name, value in request.get("headers", []):
            if name.lower() == "range":
                m = re.match(r"bytes=(\d+)-", value)
                if m:
                    return int(m.group(1))
        return 0

    # --- the runs ------------------------------------------------------------

    def start(self):
        return subprocess.Popen(["wine", self.exe, "--mode=2"], env=self.wine.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_to_end(self):
        try:
            rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        except subprocess.TimeoutExpired:
            # Where it stopped is the only clue a hang leaves.
            with open(self.wine.installer_log(), encoding="utf-8", errors="replace") as f:
                raise AssertionError("the rerun did not end within 300 s; its log:\n" +
                                     f.read().rsplit(" log start", 1)[-1][-6000:]) from None
        with open(self.wine.installer_log(), encoding="utf-8", errors="replace") as f:
            return rc, f.read().rsplit(" log start", 1)[-1]

    def diff(self, want, got):
        lines = []
        for part in ("registry", "files"):
            for k in sorted(set(want[part]) | set(got[part])):
                if want[part].get(k) != got[part].get(k):
                    lines.append("%s %s: want %s, got %s" % (part, k, want[part].get(k), got[part].get(k)))
        if want["links"] != got["links"]:
            lines.append("links: want %s, got %s" % (want["links"], got["links"]))
        return "\n".join(lines)

    @staticmethod
    def log_seconds(log, text, started):
        """Seconds from `started` (time.time()) to the first log line holding `text`."""
        when = first_log_time(log, text)
        if when is None:
            raise AssertionError("no log line with %r" % text)
        return when - started

    def reference_run(self, paced):
        """An uninterrupted install from a machine without the product: its
        product snapshot and when its phases ended (seconds from the start)."""
        self.fresh_start(paced)
        started = time.time()
        rc, log = self.run_to_end()
        whole = time.time() - started
        self.assertEqual(rc, 0, log)
        ends = [self.log_seconds(log, marker, started) for _, marker, _ in PHASES[:-1]] + [whole]
        return self.snapshot(), ends

    def test_killed_anywhere_then_run_again(self):
        # The references: one uninterrupted install with the download paced
        # (its download outlasts an index save), one without (its later phases
        # come sooner, so kills aimed at them cost less time). Both products
        # must be equal, which also shows what varies between any two installs.
        reference, paced_ends = self.reference_run(paced=True)
        self.assertTrue(reference["files"] and reference["registry"] and len(reference["links"]) == 2, reference)
        self.assertEqual(self.leftovers(), [])
        # Two unpaced runs: the later phases take a few tenths of a second, so
        # their boundaries come from the quicker of the two (a slow first run
        # would place the kills after the end of most runs).
        unpaced, fast_ends = self.reference_run(paced=False)
        self.assertEqual(self.diff(reference, unpaced), "", "two uninterrupted installs differ")
        _, again = self.reference_run(paced=False)
        fast_ends = [min(a, b) for a, b in zip(fast_ends, again)]
        print("uninterrupted runs: %.1f s paced, %.1f s not; product: %d files, %d registry keys, %d shortcuts"
              % (paced_ends[-1], fast_ends[-1], len(reference["files"]), len(reference["registry"]),
                 len(reference["links"])), flush=True)

        # The kills: a share of each phase, at random points inside it.
        moments = []
        for i, (phase, _, share) in enumerate(PHASES):
            ends = paced_ends if i <= 1 else fast_ends  # start-up and download: the paced run's timeline
            begin = ends[i - 1] if i else 0.0
            end = max(ends[i], begin + 0.05)
            moments += [(phase, i <= 1, begin + (end - begin) * (k + self.random.random()) / share)
                        for k in range(share)]
        self.assertEqual(len(moments), KILLS)
        killed = resumed = 0
        for n, (phase, paced, moment) in enumerate(moments, 1):
            self.fresh_start(paced)
            process = self.start()
            try:
                process.wait(timeout=moment)
                outcome = "finished first (exit %d)" % process.returncode
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()
                outcome = "killed"
                killed += 1
            what = "kill %d (%s, at %.2f s, %s)" % (n, phase, moment, outcome)
            # From the unpacking on, the killed run may have left a setup
            # program or the store running: they end with the session. Before
            # that nothing else runs, and the rerun meets the killed run's
            # abandoned mutexes in the same session.
            if not paced:
                self.stop_wine()
            saved = self.indexes()
            control(ARGS.server, "/__control/reset", {})
            rc, log = self.run_to_end()
            self.assertEqual(rc, 0, "%s: the rerun failed\n%s" % (what, log))
            # Nothing the killed run saved is fetched again.
            saved_bytes = sum(sum(s.values()) for s in saved.values())
            if saved_bytes:
                starts = [self.range_start(r) for r in self.client_gets()]
                for slices in saved.values():
                    for begin, capacity in slices.items():
                        inside = [s for s in starts if begin <= s < begin + capacity]
                        self.assertEqual(inside, [], "%s: the rerun fetched saved bytes again (slice %d, %d bytes "
                                                     "saved; requests from %s)" % (what, begin, capacity, starts))
                resumed += 1
            self.assertEqual(self.leftovers(), [], "%s: left behind" % what)
            got = self.snapshot()
            self.assertEqual(self.diff(reference, got), "", "%s: the product differs" % what)
            print("%s: rerun exit 0, product equal%s"
                  % (what, ", resumed %d saved bytes" % saved_bytes if saved_bytes else ""), flush=True)
        print("killed %d runs, %d reruns resumed an interrupted download" % (killed, resumed))
        self.assertGreaterEqual(killed, KILLS * 2 // 3, "too few runs were killed mid-way")
        self.assertGreater(resumed, 0, "no kill landed while the download had saved bytes")


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "peer", "setup", "make-release"))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
