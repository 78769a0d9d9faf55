"""The installer hands the store a pseudo-protocol URL at the end of a
silent run: over IPC to a running store, else by starting the store program
("Zentrova.exe", here the stand-in peer) with the URL on its command line.
Runs the real installer and the stand-in under Wine."""
import json
import os
import shutil
import sys
import unittest

from wine_harness import PRODUCT_KEY, InstallerCase, parse_options, read_jsonl, wait_for

ARGS = None


class StoreLaunchTest(InstallerCase):
    block = '{"channel_id":3101}'
    work_prefix = "zv_e2e_store_"
    session_per = None  # the test session itself
    serves_release = False
    resets_server = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.log = cls.wine.installer_log()
        # Where the installer looks for the store: the engine's versioned
        # folder. The product is installed there (its version registered, the
        # store and the emulator in that folder), so every run hands over at
        # once without installing.
        cls.store_dir = cls.wine.c_drive("Program Files", "Corvell", "Zentrova", "Application", "5.3.0.0")
        cls.store_log = os.path.join(cls.store_dir, "ipc_peer.jsonl")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.wine.c_drive("Program Files", "Corvell"), ignore_errors=True)

    def setUp(self):
        super().setUp()
        for key in (r"HKLM\SOFTWARE\Corvell", r"HKCU\SOFTWARE\Corvell"):
            self.wine.reg_delete(key)
        self.wine.use_product_server(ARGS.server)
        for path in (self.log, self.store_log):
            if os.path.exists(path):
                os.remove(path)
        os.makedirs(self.store_dir, exist_ok=True)
        shutil.copy(ARGS.peer, os.path.join(self.store_dir, "Zentrova.exe"))
        shutil.copy(ARGS.peer, os.path.join(self.store_dir, "ZentrovaEmulator.exe"))
        self.wine.reg_set(PRODUCT_KEY + r"\ZentrovaEmulator", "Version", "REG_SZ", "5.3.0.0")

    def store_events(self, kind):
        return [e for e in read_jsonl(self.store_log) if e["event"] == kind]

    wait_for = staticmethod(wait_for)

    def run_installer(self, *args):
        rc, _ = self.wine.run(self.exe, "--mode=2", *args)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return rc, f.read()

    def launch_report(self, log):
        """The launch event's own keys (every event also carries the common ones)."""
        for line in log.splitlines():
            if "report event: installer_launch_store " in line:
                event = json.loads(line.split("report event: installer_launch_store ", 1)[1])
                self.assertEqual(event["brand_code"], "0")
                return {k: event[k] for k in ("protocol", "result") if k in event}
        return None

    def test_running_store_gets_the_url_over_ipc(self):
        url = "Zentrova://app/open?pkg=com.game.one&from=ipc"
        store = self.wine.popen(os.path.join(self.store_dir, "Zentrova.exe"), "--client", "40001",
                                "--run-ms", "20000")
        try:
            self.assertTrue(self.wait_for(lambda: self.store_events("ready")))
            rc, log = self.run_installer("--pseudo-protocol=" + url)
            self.assertEqual(rc, 0, log)
            self.assertTrue(self.wait_for(lambda: self.store_events("packet")), log)
            packet = self.store_events("packet")[0]["packet"]
            self.assertEqual((packet["from"], packet["to"], packet["msg_id"]), (10008, 40001, 10003))
            self.assertEqual(packet["data"], {"content": url})
            self.assertEqual(self.launch_report(log), {"protocol": url, "result": "1"})
            # Nothing was started: the only store is the one this test started.
            self.assertEqual(len(self.store_events("started")), 1)
        finally:
            store.kill()
            store.wait()

    def test_cold_start_with_the_exact_command_line(self):
        # Quotes and backslashes must reach the store unchanged.
        url = 'Zentrova://app/open?q="a b"&path=C:\\dir\\&end=\\'
        for pullup, silent in ((1, []), (2, ["--silent", ""])):
            with self.subTest(pullup=pullup):
                if os.path.exists(self.store_log):
                    os.remove(self.store_log)
                rc, log = self.run_installer("--pullup-type=%d" % pullup, "--pseudo-protocol=" + url)
                self.assertEqual(rc, 0, log)
                self.assertTrue(self.wait_for(lambda: self.store_events("started")), log)
                started = self.store_events("started")[0]
                self.assertEqual(started["argv"][1:], ["--from", "1002", "--pseudo-protocol", url, *silent])
                quoted = '"Zentrova://app/open?q=\\"a b\\"&path=C:\\dir\\&end=\\\\"'
                expected = '--from "1002" --pseudo-protocol %s %s' % (quoted, '--silent "" ' if silent else "")
                self.assertTrue(started["command_line"].endswith(expected), started["command_line"])
                self.assertEqual(self.launch_report(log), {"protocol": url, "result": "1"})
                # Started by the desktop's shell (with the user's rights on
                # Windows; under Wine the route is what can be seen).
                self.assertIn("store start through the desktop shell: ok", log)
                self.assertNotIn("store started by this process", log)
                self.assertIn("ipc client ZntvInstaller started", log)
                self.assertTrue(self.wait_for(lambda: self.store_events("exit"), 20))

    def test_failed_cold_start_is_reported(self):
        # The installed product's store cannot be started: a folder stands
        # at its name (the product still counts as installed, so the run
        # goes straight to the hand-over). The store is not started, and the
        # failure is reported with the refusal's code.
        store = os.path.join(self.store_dir, "Zentrova.exe")
        os.remove(store)
        os.makedirs(store)
        try:
            rc, log = self.run_installer("--pseudo-protocol=Zentrova://x")
        finally:
            os.rmdir(store)
        self.assertEqual(rc, 0, log)
        self.assertRegex(log, r"execute store fail, error_code: [1-9]\d*, protocol_string: Zentrova://x")
        self.assertEqual(self.launch_report(log), {"protocol": "Zentrova://x", "result": "0"})

    def test_window_activation_url_when_nothing_is_configured(self):
        rc, log = self.run_installer()
        self.assertEqual(rc, 0, log)
        self.assertTrue(self.wait_for(lambda: self.store_events("started")), log)
        argv = self.store_events("started")[0]["argv"]
        self.assertEqual(argv[3:5], ["--pseudo-protocol",
                                     "Zentrova://client/windowActive?avr_downloader_channel_id=3101"
                                     "&report_info=&silent=0&client_type=-1"])
        self.assertTrue(self.wait_for(lambda: self.store_events("exit"), 20))


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "peer"))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
