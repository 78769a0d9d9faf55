"""A silent first install of the sample product, end to end under Wine: the
real installer, the local product server offering real 7z archives, the
stand-in Setup.exe, the stand-in SDK process (client 20001) listening for
progress, and the stand-in store started at the end."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from wine_harness import Wine, serve_release

ARGS = None
PRODUCT = r"HKLM\SOFTWARE\Corvell\Zentrova"
TITLE = "CorvellZentrova-畅玩手机游戏"


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(ARGS.session)
        cls.work = tempfile.mkdtemp(prefix="zv_e2e_install_")
        cls.exe = os.path.join(cls.work, "installer.exe")
        subprocess.run([ARGS.stamp, "stamp", ARGS.exe, cls.exe, "--json",
                        '{"channel_id":3101,"app_id":"com.game.one","client_pseudo_protocol":"Zentrova://open?x=1"}'],
                       check=True)
        cls.log = os.path.join(cls.wine.temp_dir(), "Corvell", "Zentrova", "quillon_install.log")
        cls.install_dir = cls.wine.c_drive("Program Files", "Corvell", "Zentrova")
        serve_release(ARGS.server, ARGS.release)

    @classmethod
    def tearDownClass(cls):
        serve_release(ARGS.server, None)
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        for key in (r"HKLM\SOFTWARE\Corvell", r"HKCU\SOFTWARE\Corvell",
                    r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova",
                    r"HKLM\SOFTWARE\Classes\Zentrova"):
            self.wine.reg_delete(key)
        self.wine.use_product_server(ARGS.server)
        for path in (self.log, self.install_dir, self.wine.c_drive("ZentrovaData")):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)

    def wait_for(self, done, seconds=20):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if done():
                return True
            time.sleep(0.1)
        return done()

    @staticmethod
    def jsonl(path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_silent_first_install(self):
        sdk_log = os.path.join(self.work, "sdk.jsonl")
        sdk = self.wine.popen(ARGS.peer, "--client", "20001", "--log", "Z:" + sdk_log.replace("/", "\\"),
                              "--run-ms", "120000")
        try:
            self.assertTrue(self.wait_for(lambda: any(e["event"] == "ready" for e in self.jsonl(sdk_log))))
            started = time.monotonic()
            rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
            took = time.monotonic() - started
            with open(self.log, encoding="utf-8", errors="replace") as f:
                log = f.read()
            self.assertEqual(rc, 0, log)
            for line in ("request compinfo success", "download success", "set pre registery success",
                         "extract file success", "execute setup success", "install success client",
                         "install comps success", "set post registery success", "NotifyComplete"):
                self.assertIn(line, log)
            print("install step took %.1f s" % took)
            # The setup program, started as specified.
            calls = self.jsonl(os.path.join(self.install_dir, "setup_calls.jsonl"))
            self.assertEqual([c["component"] for c in calls], ["client"])  # the engine is filtered out
            self.assertTrue(calls[0]["command_line"].endswith(
                '--install "1" --no-create-desktop-link "1" --no-create-start-menu-link "1" '), calls[0])
            # Installed files and registry values.
            app = os.path.join(self.install_dir, "Application")
            for name in ("ZentrovaLauncher.exe", "Uninstall.exe", "apk.ico", "5.3.0.0/Zentrova.exe"):
                self.assertTrue(os.path.exists(os.path.join(app, name)), name)
            self.assertEqual(self.wine.reg_query(PRODUCT, "ChannelId"), ("REG_QWORD", 3101))
            self.assertIsNotNone(self.wine.reg_query(PRODUCT, "InstallPath"))
            uninstall = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova"
            self.assertEqual(self.wine.reg_query(uninstall, "DisplayVersion"), ("REG_SZ", "5.3.0.0"))
            self.assertEqual(self.wine.reg_query(uninstall, "Publisher"), ("REG_SZ", "Corvelltech"))
            kind, command = self.wine.reg_query(uninstall, "UninstallString")
            self.assertTrue(command.endswith('Uninstall.exe" --oem-uninstall=' + TITLE), command)
            self.assertEqual(self.wine.reg_query(r"HKLM\SOFTWARE\Classes\Zentrova", "URL Protocol")[0], "REG_SZ")
            # Shortcuts on the desktop and in the common Start menu.
            links = [os.path.join(dirpath, f) for dirpath, _, files in os.walk(self.wine.c_drive())
                     for f in files if f == TITLE + ".lnk"]
            self.assertEqual(len(links), 2, links)
            # The SDK stand-in saw the progress, in order.
            statuses = [e["packet"]["data"]["status"] for e in self.jsonl(sdk_log)
                        if e["event"] == "packet" and e["packet"]["msg_id"] == 80001]
            firsts = [s for i, s in enumerate(statuses) if i == 0 or statuses[i - 1] != s]
            self.assertEqual([s for s in firsts if s != "active"],
                             ["INIT", "complete", "BeginInstall", "Installing", "Installed"], statuses)
            # The store was started with the configured URL.
            store_log = os.path.join(app, "5.3.0.0", "ipc_peer.jsonl")
            self.assertTrue(self.wait_for(lambda: self.jsonl(store_log)), log)
            self.assertEqual(self.jsonl(store_log)[0]["argv"][1:], ["--from", "1002", "--pseudo-protocol",
                                                                   "Zentrova://open?x=1"])
            self.assertTrue(self.wait_for(lambda: any(e["event"] == "exit" for e in self.jsonl(store_log)), 30))
        finally:
            sdk.kill()
            sdk.wait()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("exe", "stamp", "session", "server", "peer", "release"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
