"""Start-up scenarios: the real installer, stamped with configuration blocks
by the real stamping tool, run under Wine; checked through its log file, its
exit code and the registry of the Wine prefix."""
import os
import re
import subprocess
import sys
import unittest

from wine_harness import PRODUCT_KEY, InstallerCase, WindowDriver, parse_options, serve_release

ARGS = None


class StartupTest(InstallerCase):
    session_per = None  # the test session itself
    resets_server = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.log = cls.wine.installer_log()

    def setUp(self):
        super().setUp()
        self.wine.reg_delete(r"HKLM\SOFTWARE\Corvell")
        self.wine.use_product_server(ARGS.server)
        # Silent runs install for real: offer the sample product.
        serve_release(ARGS.server, ARGS.release)
        if os.path.exists(self.log):
            os.remove(self.log)

    def stamped(self, name, json, *extra):
        out = os.path.join(self.work, name)
        subprocess.run([ARGS.stamp, "stamp", ARGS.exe, out, "--json", json, *extra], check=True)
        return out

    def run_installer(self, exe, *options):
        # A windowed run waits for its user: the driver quits it through its
        # quit box (or confirms the box a refused run shows).
        rc = WindowDriver(self.wine, self.log).run_to_exit([exe, *options])
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return rc, f.read()

    def test_stamped_block_configures_a_first_install(self):
        exe = self.stamped("channel.exe", '{"channel_id":3101,"version":"2.4.0.1","install_mode":0}')
        rc, log = self.run_installer(exe)
        self.assertEqual(rc, 0)
        self.assertIn('install source: {"channel_id":3101,"version":"2.4.0.1","install_mode":0}', log)
        self.assertIn("[Init]: install version: 2.4.0.1", log)
        self.assertIn("[Init]: set channel id: 3101", log)
        self.assertRegex(log, r"\[Initialize\]: install dir: [A-Z]:\\Program Files\\Corvell\\Zentrova data dir: [A-Z]:\\ZentrovaData")
        self.assertIn("front-end: InstallWindow task: Install", log)
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))
        kind, source = self.wine.reg_query(PRODUCT_KEY, "InstallSource")
        self.assertEqual(kind, "REG_SZ")
        self.assertIn('"channel_id":3101', source)

    def test_damaged_blocks_run_with_defaults(self):
        cases = [
            ("magic.exe", ["--magic", "0EF5"], "[ReadInstallConfig]: compare magic failed."),
            ("plain.exe", None, "[ReadInstallConfig]: compare magic failed."),
        ]
        for name, extra, line in cases:
            with self.subTest(name):
                self.setUp()
                exe = self.stamped(name, '{"channel_id":3101}', *extra) if extra is not None else ARGS.exe
                rc, log = self.run_installer(exe)
                self.assertEqual(rc, 0)
                self.assertIn(line, log)
                self.assertIn("parse install json failed:", log)
                self.assertIn("set channel id: 2000", log)
                self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 2000))

    def test_lower_case_digest_and_options_override_the_block(self):
        exe = self.stamped("lower.exe", '{"channel_id":3101,"install_mode":0}', "--lower-case-digest")
        rc, log = self.run_installer(exe, "--force-channel", "123", "--mode=2", "--bogus", "--app-id")
        self.assertEqual(rc, 0)
        self.assertIn("[ParseCmd]: [ForceChannel][Origin]:3101 [Force]: 123", log)
        self.assertIn("[ParseCmd]: [PullupType]: 1 [InstallMode]: 2", log)
        self.assertIn("front-end: InstallSilent task: Install", log)
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 123))

    def test_runs_append_to_one_log_framed_by_banners(self):
        exe = self.stamped("twice.exe", "{}")
        self.run_installer(exe)
        _, log = self.run_installer(exe)
        self.assertEqual(len(re.findall(r"\n\n=+\n\[[^\]]+\]  log start\n", log)), 2)
        self.assertEqual(len(re.findall(r"\n\[[^\]]+\]  log end\n=+\n", log)), 2)
        for line in log.splitlines():
            if "[" in line and "]: " in line and "log " not in line:
                self.assertRegex(line, r"^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\d+\.\d+\]\[\w+\]: ")

    def test_single_instance(self):
        exe = self.stamped("single.exe", '{"channel_id":3101}')
        cases = [
            # (mutex held by the other installer, options of ours, refused?)
            ("Global\\ZentrovaInstaller.exe", [], True),
            ("Global\\ZentrovaInstaller.exe", ["--mode=2"], True),
            ("Global\\ZentrovaInstaller.exe-3101", ["--install-action=1"], True),
            ("Global\\ZentrovaInstaller.exe-3101", ["--install-action=1", "--force-channel=7"], False),
        ]
        for mutex, options, refused in cases:
            with self.subTest(mutex=mutex, options=options):
                self.setUp()
                holder = self.wine.popen(ARGS.holder, mutex)
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"ready")
                    rc, log = self.run_installer(exe, *options)
                finally:
                    holder.stdin.close()
                    holder.wait(timeout=60)
                    holder.stdout.close()
                self.assertEqual(rc, 0)
                self.assertEqual("another installer is running" in log, refused, log)
                self.assertEqual("front-end:" in log, not refused, log)
                if refused and "--mode=2" not in options:  # the user was told, in a box
                    self.assertIn("[ui] box quit_install_card closed with 1", log)
                if refused:  # the failure event carries ExitCode 101
                    failures = [l for l in log.splitlines() if "report event: yq_error " in l]
                    self.assertEqual(len(failures), 1, log)
                    self.assertIn('"error_code":"101"', failures[0])


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "holder", "session", "server", "release"))
    if not os.path.exists(ARGS.stamp):
        sys.exit("stamping tool missing: %s (build the host tree first)" % ARGS.stamp)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
