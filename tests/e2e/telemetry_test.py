"""The installer's telemetry end to end under Wine: silent installs of the
sample product against the local product server, with the events going to
the local telemetry collector (tools/telemetry_collector.py), which opens
every frame with the build's test private key and records each event. The
collector's faults (port closed, result -1, empty or malformed answers, slow
answers) are switched between runs; the installer's event database in the
prefix is read back with sqlite3."""
import json
import os
import shutil
import sqlite3
import sys
import time
import unittest
from collections import Counter

from wine_harness import PRODUCT_KEY, InstallerCase, control, parse_options, read_jsonl, wait_for

ARGS = None
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DB_NAME = "vc_7KRD2ZPX4TNB8MHC_0e.db"
COMMON = ("appid", "apptype", "channel_id", "build_id", "installer_version", "from_source", "new_install", "exp_id",
          "sdk_product", "engine_type", "brand_code")


class TelemetryCase(InstallerCase):
    block = '{"channel_id":3101,"app_id":"com.game.one"}'
    work_prefix = "zv_e2e_telemetry_"

    def setUp(self):
        super().setUp()
        self.wine.forget_product()
        self.wine.use_product_server(ARGS.server)
        self.start_collector()
        self.db = self.wine.c_drive("ZentrovaData", "db", DB_NAME)

    def fault(self, mode, **settings):
        path = os.path.join(self.collector, "fault.json")
        if mode is None:
            if os.path.exists(path):
                os.remove(path)
            return
        with open(path + ".tmp", "w") as f:
            json.dump(dict(settings, mode=mode), f)
        os.replace(path + ".tmp", path)
        time.sleep(0.1)  # the collector reads it at its next connection

    def install(self, *options, expect_rc=0):
        """A silent first install; the product is forgotten first, the
        event database kept."""
        for key in (PRODUCT_KEY + r"\Env", r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova"):
            self.wine.reg_delete(key)
        shutil.rmtree(self.wine.c_drive("Program Files", "Corvell", "Zentrova"), ignore_errors=True)
        rc, out = self.wine.run(self.exe, "--mode=2", *options, timeout=300)
        self.assertEqual(rc, expect_rc, out + self.log())
        return rc

    def log(self):
        with open(self.wine.installer_log(), encoding="utf-8", errors="replace") as f:
            return f.read()

    def logged_events(self):
        """The event codes the last run logged ("report event: <code> ...")."""
        marker = "report event: "
        last_run = self.log().rsplit(" log start", 1)[-1]
        return [line.split(marker, 1)[1].split(" ", 1)[0] for line in last_run.splitlines() if marker in line]

    def received(self):
        return read_jsonl(os.path.join(self.collector, "events.jsonl"))

    def rows(self, where="1"):
        if not os.path.exists(self.db):
            return []
        con = sqlite3.connect("file:%s?mode=ro" % self.db, uri=True)
        try:
            return con.execute("SELECT event_code, report_count, running FROM vexlor_events WHERE " + where).fetchall()
        finally:
            con.close()

    def test_events_arrive_decoded_with_common_parameters_and_the_device_id(self):
        self.install()
        sent = self.logged_events()
        self.assertTrue(wait_for(lambda: len(self.received()) >= len(sent), 10))
        events = self.received()
        self.assertEqual(sorted(e["event_code"] for e in events), sorted(sent))
        kind, svid = self.wine.reg_query(PRODUCT_KEY + r"\Env", "svid")
        self.assertEqual(kind, "REG_SZ")
        self.assertRegex(svid, "^[0-9a-f]{32}$")
        self.assertNotEqual(svid, "0" * 32)
        for e in events:
            p = e["params"]
            self.assertEqual(e["app_key"], "7KRD2ZPX4TNB8MHC")
            self.assertEqual(e["head"]["cmd"], "request_v2")
            # The request monitor's and the environment status's events are not the catalogue's.
            if e["event_code"] not in ("cgi_monitor", "env_status"):
                for key in COMMON:
                    self.assertIn(key, p, e["event_code"])
                self.assertEqual(p["brand_code"], "0")
                self.assertEqual(p["channel_id"], "3101")
                self.assertEqual(p["appid"], "com.game.one")
            self.assertEqual(p["A3"], svid)
            self.assertEqual(p["A50"], svid)
            self.assertEqual(p["guid"], svid)
            self.assertEqual(p["platform"], "win")
            self.assertEqual(p["A67"], "installer.exe")
            self.assertEqual(e["event_time"], int(p["event_time"]))
        # Sequence numbers: 0, 1, 2, ... each once, in the order of A100.
        by_counter = sorted(events, key=lambda e: int(e["params"]["A100"]))
        self.assertEqual([int(e["params"]["seq"]) for e in by_counter], list(range(len(events))))
        self.assertEqual(self.rows(), [])
        # A second run: the same identifier, the counter goes on.
        first_counter = max(int(e["params"]["A100"]) for e in events)
        self.install()
        self.assertTrue(wait_for(lambda: len(self.received()) >= 2 * len(events), 10))
        second = self.received()[len(events):]
        self.assertEqual({e["params"]["A3"] for e in second}, {svid})
        self.assertEqual(min(int(e["params"]["A100"]) for e in second), first_counter + 1)
        self.assertEqual(min(int(e["params"]["seq"]) for e in second), 0)

    def test_a_run_with_the_collector_down_is_delivered_by_the_next(self):
        self.fault("refuse")
        self.install()
        sent = self.logged_events()
        self.assertEqual(self.received(), [])
        # Every event waits in the store, none held.
        stored = self.rows()
        self.assertEqual(sorted(r[0] for r in stored), sorted(sent))
        self.assertTrue(all(r[2] == 0 for r in stored), stored)
        self.fault(None)
        self.install()
        self.assertTrue(wait_for(lambda: len(self.received()) >= 2 * len(sent), 15))
        codes = Counter(e["event_code"] for e in self.received())
        self.assertEqual(codes, Counter(sent * 2))
        self.assertEqual(self.rows(), [])

    def test_three_failed_attempts_then_the_store(self):
        # Every answer says -1: each event is tried three times in a row,
        # then handed back to the store with report_count 3.
        self.fault("result-1")
        self.install()
        sent = self.logged_events()
        counts = Counter()
        for e in self.received():
            counts[(e["params"]["log_id"], e["params"]["report_count"])] += 1
        log_ids = {e["params"]["log_id"] for e in self.received()}
        self.assertEqual(len(log_ids), len(sent))
        for log_id in log_ids:
            self.assertEqual([counts[(log_id, str(n))] for n in range(3)], [1, 1, 1], log_id)
        self.assertEqual(sorted(self.rows("report_count = 3 AND running = 0")), sorted((c, 3, 0) for c in sent))

    def test_a_connection_dropped_mid_frame_is_retried_at_once(self):
        self.fault("close-mid", count=1)
        self.install()
        sent = self.logged_events()
        self.assertTrue(wait_for(lambda: sum(e["delivered"] for e in self.received()) >= len(sent), 10))
        self.assertEqual(self.rows(), [])
        # The dropped one came again at once, counting its first attempt.
        retried = [e for e in self.received() if e["params"]["report_count"] == "1"]
        self.assertEqual(len(retried), 1, self.received())
        self.assertTrue(retried[0]["delivered"])
        with open(os.path.join(self.collector, "collector.log")) as f:
            self.assertEqual(f.read().count("bad frame"), 0)

    def test_empty_and_malformed_answers_count_as_success(self):
        for mode in ("empty", "malformed"):
            self.fault(mode)
            before = len(self.received())
            self.install()
            sent = self.logged_events()
            self.assertTrue(wait_for(lambda: len(self.received()) >= before + len(sent), 10),
                            "%s: %d of %d\n%s" % (mode, len(self.received()) - before, len(sent), self.rows()))
            got = self.received()[before:]
            self.assertEqual({e["answer"] for e in got}, {mode})
            self.assertEqual(len({e["params"]["log_id"] for e in got}), len(got))  # each sent once
            self.assertEqual(self.rows(), [], mode)

    def test_killed_while_uploading_then_every_event_arrives_once(self):
        # Answers that come too late: the installer's uploads time out and
        # are retried; the process is killed in the middle of it.
        self.fault("slow", seconds=8)
        # A slow download keeps the installer busy until it is killed.
        control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "4096", "count": 20})
        proc = self.wine.popen(self.exe, "--mode=2")
        self.assertTrue(wait_for(lambda: len(self.received()) >= 2, 60))
        time.sleep(1)
        self.assertIsNone(proc.poll(), "the installer ended before it could be killed")
        self.wine.kill_all()
        proc.wait(timeout=30)
        self.fault(None)
        held = self.rows()
        self.assertTrue(held, "the killed run left its events in the store")
        self.assertTrue(any(r[2] == 1 for r in held), held)  # some were held by the killed process
        control(ARGS.server, "/__control/reset", {})
        # The next run frees the rows the killed one held and delivers them.
        self.install()
        self.assertTrue(wait_for(lambda: self.rows() == [], 30), self.rows())
        delivered = Counter(e["params"]["log_id"] for e in self.received() if e["delivered"])
        self.assertTrue(all(n == 1 for n in delivered.values()), delivered)
        first_run = {e["params"]["log_id"] for e in self.received() if e["answer"] == "slow"}
        self.assertTrue(first_run <= set(delivered), first_run - set(delivered))


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "release", "key"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
