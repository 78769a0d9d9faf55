"""Kills the downloader's Windows process (SIGKILL to the Wine process) at
random moments of a paced download, starts it again each time, and checks
that every new job resumes from the index the killed one left:

- every range a job asks for starts where the previous index says its slice
  stopped (nothing the index records is fetched again);
- the bytes lost to each kill (sent by the server up to the kill, not in the next index) stay
  below what can arrive between two index saves, plus what is in flight;
- the last job completes the file with the right MD5 and removes the index.

The server paces each connection, so how much arrives between two saves is
known; the index is saved every SAVE_MS here (10 s in the product) so that
twenty kills fit in about half a minute.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from wine_harness import Wine, control  # noqa: E402

ARGS = None
FILE_SIZE = 6 * 1024 * 1024 + 12345
SLICE = 512 * 1024
THREADS = 4
RATE = 100000  # bytes per second per connection
SAVE_MS = 500
KILLS = 20
MAGIC_LEN = 29


def read_index(path):
    """{begin: (capacity, end)} from an index file, or None when there is none."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        record = json.loads(f.read()[MAGIC_LEN:])
    return {s["begin"]: (s["capacity"], s["end"]) for s in record["slices"]}


def saved_bytes(index):
    return sum(c for c, _ in index.values()) if index else 0


class KillTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(ARGS.session)
        with open(os.path.join(ARGS.server, "ports.json")) as f:
            cls.ports = json.load(f)
        cls.work = tempfile.mkdtemp(prefix="zv_varlo_kill_")
        seed = int(os.environ.get("ZV_KILL_SEED", time.time_ns() % 1000000))
        print("kill test seed:", seed, "(ZV_KILL_SEED repeats it)")
        cls.random = random.Random(seed)
        data = random.Random(seed).randbytes(FILE_SIZE)
        cls.md5 = hashlib.md5(data).hexdigest()
        cls.served = os.path.join(ARGS.server, "release", "kill-test.bin")
        with open(cls.served, "wb") as f:
            f.write(data)

    @classmethod
    def tearDownClass(cls):
        os.remove(cls.served)
        shutil.rmtree(cls.work, ignore_errors=True)

    def control(self, path, body=None):
        return control(ARGS.server, path, body)

    def file_requests(self):
        """The GET requests for the test file since the last reset, once the
        server has stopped writing to them: a killed client's connections
        are written to until the server notices they are gone."""
        previous = None
        deadline = time.monotonic() + 10
        while True:
            requests = [r for r in self.control("/__control/requests")
                        if r["method"] == "GET" and r["path"].startswith("/files/kill-test.bin")]
            sent = [r["sent"] for r in requests]
            if sent == previous or time.monotonic() > deadline:
                return requests
            previous = sent
            time.sleep(0.3)

    @staticmethod
    def range_of(request):
        header = request["verdict"]
        if not header.startswith("bytes="):
            return 0, FILE_SIZE - 1
        first, _, last = header[6:].partition("-")
        return int(first), int(last) if last else FILE_SIZE - 1

    def test_resumes_after_every_kill(self):
        target = os.path.join(self.work, "kill-test.bin")
        index_path = target + ".efdindex"
        url = "http://127.0.0.1:%d/files/kill-test.bin?rate=%d" % (self.ports["http"], RATE)
        command = [ARGS.varlo_get, url, "Z:" + target.replace("/", "\\"), "--threads", str(THREADS),
                   "--slice-size", str(SLICE), "--save-interval", str(SAVE_MS), "--quiet"]
        # What can arrive between two saves, with a generous margin for a
        # loaded machine, plus what sits in sockets and pacing pieces.
        allowance = THREADS * RATE * (SAVE_MS / 1000.0 + 1.0) + THREADS * 64 * 1024

        index = None
        resumed_from = 0
        fetched_total = 0
        kills = 0
        for attempt in range(KILLS + 1):
            last = attempt == KILLS
            self.control("/__control/reset", {})
            sent_at_kill = 0
            process = subprocess.Popen(["wine", *command], env=self.wine.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if last:
                rc = process.wait(timeout=180)
            else:
                try:
                    rc = process.wait(timeout=self.random.uniform(0.2, 1.8))
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    # What the server had sent when the process died: Wine's
                    # server may hold the dead process's sockets open a while
                    # longer, and what goes into them then reaches no one.
                    sent_at_kill = sum(r["sent"] for r in self.control("/__control/requests")
                                       if r["method"] == "GET" and r["path"].startswith("/files/kill-test.bin"))
                    process.wait()
                    rc = None
                    kills += 1
            requests = self.file_requests()
            sent = sent_at_kill if rc is None else sum(r["sent"] for r in requests)
            fetched_total += sent
            # Every range starts where the index the job found says its
            # slice stopped (or at a slice's start when there was none).
            for r in requests:
                first, _ = self.range_of(r)
                if index is not None:
                    starts = {b + c for b, (c, e) in index.items() if e < 0 or b + c <= e}
                    self.assertIn(first, starts, "attempt %d asked for bytes the index holds: %s" % (attempt, r))
                else:
                    self.assertEqual(first % SLICE, 0, "attempt %d: a fresh slice starts mid-slice" % attempt)
            if rc == 0:
                resumed_from = saved_bytes(index)
                break
            self.assertIsNone(rc, "attempt %d ended on its own with %s" % (attempt, rc))
            new_index = read_index(index_path)
            lost = sent - (saved_bytes(new_index) - saved_bytes(index))
            self.assertGreaterEqual(saved_bytes(new_index), saved_bytes(index),
                                    "attempt %d: the index went backwards" % attempt)
            self.assertLessEqual(lost, allowance, "attempt %d lost %d bytes" % (attempt, lost))
            index = new_index

        self.assertEqual(rc, 0, "the last job did not complete the file")
        # Killed jobs must have left progress behind, not just nothing to lose.
        self.assertGreater(resumed_from, 1024 * 1024, "the killed jobs saved almost nothing")
        self.assertGreaterEqual(kills, KILLS // 2, "too few jobs were killed mid-way to prove anything")
        with open(target, "rb") as f:
            self.assertEqual(hashlib.md5(f.read()).hexdigest(), self.md5)
        self.assertFalse(os.path.exists(index_path))
        self.assertFalse(os.path.exists(target + ".varlo"))
        print("kills: %d, fetched %d bytes for a file of %d (%.1f %% again), the last job resumed from %d"
              % (kills, fetched_total, FILE_SIZE, 100.0 * (fetched_total - FILE_SIZE) / FILE_SIZE, resumed_from))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--varlo-get", required=True)
    parser.add_argument("--session", required=True)
    parser.add_argument("--server", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
