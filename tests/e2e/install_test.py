"""A silent first install of the sample product, end to end under Wine: the
real installer, the local product server offering real 7z archives, the
stand-in Setup.exe, the stand-in SDK process (client 20001) listening for
progress, and the stand-in store started at the end."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from wine_harness import (ADMIN_SETTINGS_KEY, PRODUCT_KEY, USER_PRODUCT_KEY, InstallerCase, WindowDriver,
                          parse_options, read_jsonl, serve_release, wait_for)

ARGS = None
SELF_UPDATE_POLICY = "/v3/zntv_get_downloader_policy"
TITLE = "CorvellZentrova-畅玩手机游戏"


class InstallCase(InstallerCase):
    """Fixtures shared by the scenarios below (releases, a clean machine)."""

    block = '{"channel_id":3101,"app_id":"com.game.one","client_pseudo_protocol":"Zentrova://open?x=1"}'
    work_prefix = "zv_e2e_install_"

    def run_installer(self):
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return rc, f.read()

    def run_installer_with(self, *options):
        """A silent run with more options; the log of this run only."""
        rc, _ = self.wine.run(self.exe, "--mode=2", *options, timeout=300)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return rc, f.read().rsplit(" log start", 1)[-1]

    def setUp(self):
        serve_release(ARGS.server, ARGS.release)
        super().setUp()
        self.log = self.wine.installer_log()
        # What other tests left of the product is removed from the session.
        self.install_dir = self.wine.c_drive("Program Files", "Corvell", "Zentrova")
        for key in (r"HKLM\SOFTWARE\Corvell", r"HKCU\SOFTWARE\Corvell",
                    r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova",
                    r"HKLM\SOFTWARE\Classes\Zentrova"):
            self.wine.reg_delete(key)
        self.wine.use_product_server(ARGS.server, trust_in_root_store=True)
        for path in (self.log, self.install_dir, self.wine.c_drive("ZentrovaData")):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)

    wait_for = staticmethod(wait_for)
    jsonl = staticmethod(read_jsonl)

    @staticmethod
    def events(log, code):
        """The parameters of each event `code` the run reported, in order."""
        marker = "report event: %s " % code
        return [json.loads(line.split(marker, 1)[1]) for line in log.splitlines() if marker in line]

    def check_silent_first_install(self):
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
            for line in ("request compinfo success", "md5 of client computed while downloading",
                         "download success", "set pre registery success",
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
            self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))
            self.assertIsNotNone(self.wine.reg_query(PRODUCT_KEY, "InstallPath"))
            # The release's experiment, and the install's OEM counter mark ("avr", bit 1).
            self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ExperimentId"), ("REG_SZ", "exp-sample"))
            self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "OemCounter"), ("REG_QWORD", 1))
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


class FirstInstallTest(InstallCase):
    test_silent_first_install = InstallCase.check_silent_first_install

    def test_libraries_planted_beside_the_installer_are_never_loaded(self):
        """The installer run from a Downloads folder that also holds libraries
        named like those it uses (Wine told to prefer such copies): none of
        them is loaded, and the run's own library folder is gone at the end."""
        downloads = self.wine.c_drive("users", "Public", "Downloads")
        os.makedirs(downloads, exist_ok=True)
        exe = os.path.join(downloads, "ZentrovaInstaller.exe")
        shutil.copy(self.exe, exe)
        planted = ["winhttp.dll", "bcrypt.dll", "crypt32.dll", "secur32.dll", "7za.dll"]
        for name in planted:
            shutil.copy(ARGS.marker, os.path.join(downloads, name))
        self.wine.env["WINEDLLOVERRIDES"] += ";winhttp,bcrypt,crypt32,secur32,7za=n,b"
        rc, _ = self.wine.run(exe, "--mode=2", timeout=300)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        # The marker is named after the path the loader used, in its case.
        loaded = [f for f in os.listdir(downloads) if f.lower().endswith(".loaded")]
        self.assertEqual(loaded, [], log)
        self.assertEqual(rc, 0, log)
        self.assertIn("execute setup success", log)  # HTTPS download and unpacking both ran
        program_data = self.wine.c_drive("ProgramData")
        self.assertEqual([d for d in os.listdir(program_data) if d.startswith("ZentrovaInstaller-")], [])


class InstallFailureTest(InstallCase):
    """Failures end with their exit codes, and a failed first install leaves
    no product key behind."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Three more releases, made here because building archives takes
        # seconds: one whose client setup fails with exit code 5, one without
        # the client's uninstaller, one whose client archive holds an entry
        # "../../evil.txt".
        cls.failing = os.path.join(cls.work, "failing")
        subprocess.run([sys.executable, ARGS.make_release, "--out", cls.failing, "--setup", ARGS.setup,
                        "--peer", ARGS.peer, "--setup-exit", "client=5"], check=True, stdout=subprocess.DEVNULL)
        cls.no_uninstaller = os.path.join(cls.work, "no_uninstaller")
        subprocess.run([sys.executable, ARGS.make_release, "--out", cls.no_uninstaller, "--setup", ARGS.setup,
                        "--peer", ARGS.peer, "--omit", "client=Uninstall.exe"], check=True, stdout=subprocess.DEVNULL)
        cls.hostile = os.path.join(cls.work, "hostile")
        shutil.copytree(ARGS.release, cls.hostile)
        nested = os.path.join(cls.work, "n", "a", "b")
        os.makedirs(nested)
        with open(os.path.join(cls.work, "n", "evil.txt"), "w") as f:
            f.write("evil\n")
        os.remove(os.path.join(cls.hostile, "client.7z"))
        subprocess.run(["7zz", "a", "-bd", "-y", "-spf", os.path.join(cls.hostile, "client.7z"), "../../evil.txt"],
                       cwd=nested, check=True, stdout=subprocess.DEVNULL)

    def test_setup_failure_is_exit_code_3(self):
        # A machine set up for an earlier installer: the settings in the
        # product key, which the failure deletes.
        settings = {}
        for name in ("TelemetryHost", "ServiceHost", "ServiceTestHost", "TrustedCaFile"):
            settings[name] = self.wine.reg_query(ADMIN_SETTINGS_KEY, name)[1]
            self.wine.reg_set(PRODUCT_KEY, name, "REG_SZ", settings[name])
        self.wine.reg_delete(ADMIN_SETTINGS_KEY)
        serve_release(ARGS.server, self.failing)
        rc, log = self.run_installer()
        self.assertEqual(rc, 3, log)
        self.assertIn("execute setup fail, code: 5", log)
        self.assertIn("install comps fail", log)
        self.assertIsNone(self.wine.reg_query(PRODUCT_KEY, "ChannelId"))
        self.assertIsNone(self.wine.reg_query(PRODUCT_KEY, "ServiceHost"), "the product key went")
        # The settings were moved first and survive the failure: the next run
        # talks to the same service and installs.
        self.assertIn("setting ServiceHost moved from the product key to HKLM\\SOFTWARE\\Corvell\\ZentrovaInstaller",
                      log)
        for name, value in settings.items():
            self.assertEqual(self.wine.reg_query(ADMIN_SETTINGS_KEY, name), ("REG_SZ", value), name)
        failures = self.events(log, "yq_error")
        self.assertEqual(len(failures), 1, log)
        self.assertEqual({k: failures[0][k] for k in ("error_code", "detail_code_0", "current_component", "page_id")},
                         {"error_code": "3", "detail_code_0": "5", "current_component": "client",
                          "page_id": "popup_install"})
        serve_release(ARGS.server, ARGS.release)
        rc, log = self.run_installer_with()
        self.assertEqual(rc, 0, log)
        self.assertNotIn("moved from the product key", log)

    def test_stop_request_during_the_download_is_exit_code_102(self):
        # The store asks the installer to stop while the archive trickles in,
        # and while every attempt fails at once (the stop then lands in the
        # wait between two attempts): cancelled either way, with no more
        # attempts and no WinHTTP fallback.
        for name, fault in (("trickling", {"path": "/files/client.7z#rate", "mode": "150000", "count": 100}),
                            ("failing", {"path": "/files/client.7z", "mode": "rangeerror", "count": 10000})):
            with self.subTest(name):
                if name == "failing":  # a fresh session for the second case
                    self.tearDown()
                    self.setUp()
                self.control("/__control/fault", fault)
                asker = self.wine.popen(ARGS.peer, "--client", "40001", "--send-delay-ms", "3000", "--run-ms", "6000",
                                        "--log", "Z:" + os.path.join(self.work, "asker.jsonl").replace("/", "\\"),
                                        "--send", '10008,50002,{"code":2,"app_id":"com.game.one"}')
                try:
                    rc, log = self.run_installer()
                finally:
                    asker.kill()
                    asker.wait()
                self.assertEqual(rc, 102, log)
                self.assertIn("[user-ctrl] stop", log)
                self.assertIn("NotifyCancel", log)
                self.assertNotIn("winhttp download error", log)
                self.assertNotIn("download 15 times", log)
                self.assertIsNone(self.wine.reg_query(PRODUCT_KEY, "ChannelId"))

    def test_store_client_without_its_uninstaller_is_exit_code_9(self):
        serve_release(ARGS.server, self.no_uninstaller)
        rc, log = self.run_installer()
        self.assertEqual(rc, 9, log)
        self.assertIn("file not found, ", log)
        self.assertIn("Uninstall.exe", log)
        self.assertNotIn("execute setup success", log)

    def test_archive_with_an_escaping_entry_is_refused(self):
        serve_release(ARGS.server, self.hostile)
        rc, log = self.run_installer()
        self.assertEqual(rc, 105, log)  # a failure without a code of its own
        self.assertEqual(log.count("error message: unsafe name in archive: ..\\..\\evil.txt"), 3, log)
        self.assertIn("install comps fail", log)
        self.assertNotIn("execute setup success", log)
        found = [os.path.join(d, f) for d, _, files in os.walk(self.wine.c_drive()) for f in files
                 if f == "evil.txt"]
        self.assertEqual(found, [])


class ArchiveCheckTest(InstallCase):
    def requests(self):
        return [(q["method"], q["path"]) for q in self.control("/__control/requests")]

    def test_archive_with_another_md5_is_exit_code_7(self):
        self.control("/__control/fault", {"path": "/files/client.7z", "mode": "garble", "count": 1000})
        rc, log = self.run_installer()
        self.assertEqual(rc, 7, log)
        self.assertIn("compare md5 fail, local md5 ", log)
        self.assertIn("[BadExit]: download fail (exit code 7: a downloaded archive's MD5 does not match the release)",
                      log)
        self.assertIsNone(self.wine.reg_query(PRODUCT_KEY, "ChannelId"))
        # Left for the next run's cache check, which deletes it.
        self.assertTrue(os.path.exists(self.wine.c_drive("ZentrovaData", "Component", "client.7z")))

    def test_intact_archives_are_reused_and_a_corrupt_one_fetched_again(self):
        rc, log = self.wine.run(self.exe, "--mode=2", "--install-action=1", "--engine-type=1", timeout=300)
        self.assertEqual(rc, 0)
        with open(self.wine.c_drive("ZentrovaData", "Component", "client.7z"), "ab") as f:
            f.write(b"damage")
        self.control("/__control/reset", {})
        rc, log = self.run_installer_with("--engine-type=1")
        self.assertEqual(rc, 0, log)
        self.assertIn("engine.7z already download md5", log)
        gets = [p for m, p in self.requests() if m == "GET" and p.startswith("/files/")]
        self.assertTrue(gets and all(p.startswith("/files/client.7z") for p in gets), gets)
        self.assertIn("install success engine", log)

    def test_downloader_gives_up_and_the_winhttp_download_succeeds(self):
        # Every ranged request fails: the segmented downloader makes its 15
        # attempts (2 s apart), then the plain WinHTTP download fetches it
        # over HTTPS, verified against the machine's roots.
        self.control("/__control/fault", {"path": "/files/client.7z", "mode": "rangeerror", "count": 10000})
        rc, log = self.run_installer_with()
        self.assertEqual(rc, 0, log)
        self.assertIn("download 15 times, result ", log)
        self.assertIn("curl download error, code: ", log)
        self.assertNotIn("winhttp download error", log)
        self.assertIn("install success client", log)


class PauseTest(InstallCase):
    def test_pause_and_resume_from_the_store_during_the_download(self):
        # The archive trickles in (about 12 s); the SDK stand-in, which also
        # collects the progress, pauses the download for 3 s, then resumes it.
        self.control("/__control/fault", {"path": "/files/client.7z#rate", "mode": "300000", "count": 100})
        sdk_log = os.path.join(self.work, "pause_sdk.jsonl")
        sdk = self.wine.popen(ARGS.peer, "--client", "20001", "--log", "Z:" + sdk_log.replace("/", "\\"),
                              "--run-ms", "120000", "--send-delay-ms", "3000", "--send-gap-ms", "3000",
                              "--send", '10008,50002,{"code":1,"app_id":"com.game.one"}',
                              "--send", '10008,50002,{"code":0,"app_id":"com.game.one"}')
        try:
            rc, log = self.run_installer()
        finally:
            sdk.kill()
            sdk.wait()
        self.assertEqual(rc, 0, log)
        self.assertIn("[user-ctrl] pause", log)
        self.assertIn("[user-ctrl] resume", log)
        self.assertIn("install success client", log)
        packets = [e["packet"] for e in self.jsonl(sdk_log) if e["event"] == "packet" and e["packet"]["msg_id"] == 80001]
        statuses = [p["data"]["status"] for p in packets]
        # Sent twice each (Global and Local); the stand-in listens in one.
        self.assertEqual(statuses.count("paused"), 1, statuses)
        # Progress at most every 0.5 s: the send times of "active" reports.
        times = [p["send_time_us"] for p in packets if p["data"]["status"] == "active"]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(len(times) >= 5, statuses)
        self.assertGreaterEqual(min(gaps[:-1] or [500000]), 490000, gaps)


class ChannelCacheTest(InstallCase):
    """An SDK product's download-only run keeps the release of its channel;
    the install-only run that follows installs from it without asking the
    service, and uses it once."""

    def requests(self):
        return [q["path"] for q in self.control("/__control/requests")]

    def run_with(self, *options):
        rc, _ = self.wine.run(self.exe, "--mode=2", "--sdk-product=prx", *options, timeout=300)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return rc, f.read().rsplit(" log start", 1)[-1]

    def test_download_only_then_install_only_from_the_cache(self):
        """In the data root's folder and in a download folder the user names:
        the install-only run installs from the archives of the download-only
        run and asks neither the service nor the file server."""
        for first, options in ((True, ()), (False, (r"--download-directory=C:\users\Public\dl",))):
            with self.subTest(options):
                if not first:  # a fresh session for the second folder
                    self.tearDown()
                    self.setUp()
                self.control("/__control/reset", {})
                named = self.wine.c_drive("users", "Public", "dl")
                archives = os.path.join(named, "ZentrovaDownload") if options else self.wine.c_drive(
                    "ZentrovaData", "Component")
                # A misspelt option is ignored and said once in the log.
                rc, log = self.run_with("--install-action=1", "--instal-ui=1", *options)
                self.assertEqual(rc, 0, log)
                self.assertEqual(log.count("[cmd]: ignored, "), 1, log)
                self.assertIn("[cmd]: ignored, undefined option: --instal-ui", log)
                self.assertIn("download success", log)
                self.assertNotIn("NotifyInstallStart", log)
                self.assertIn("/v3/zntv_client_update", self.requests())
                self.assertTrue(os.path.exists(os.path.join(archives, "client.7z")))
                self.assertFalse(os.path.exists(os.path.join(self.install_dir, "setup_calls.jsonl")))
                self.assertEqual(self.cached_keys(), ["oem.channel.client_update_info.3101"])

                self.control("/__control/reset", {})
                rc, log = self.run_with("--install-action=2", *options)
                self.assertEqual(rc, 0, log)
                self.assertIn("install comps success", log)
                # Only the start-up's self-update question, which every run
                # asks; no archive fetched.
                self.assertEqual([p for p in self.requests() if not p.startswith("/__")], [SELF_UPDATE_POLICY],
                                 "asked a server")
                self.assertTrue(os.path.exists(os.path.join(self.install_dir, "Application", "ZentrovaLauncher.exe")))
                self.assertEqual(self.cached_keys(), [], "the cached release is used once")
                if options:
                    self.assertEqual(os.listdir(named), ["ZentrovaDownload"], "one folder, the same on both runs")

    def cached_keys(self):
        import sqlite3
        db = sqlite3.connect(os.path.join(self.install_dir, "Data", "db", "OTable.db"))
        try:
            return [k for (k,) in db.execute("select key from configs")]
        finally:
            db.close()


class UpdateServiceTest(InstallCase):
    """The update service fails for libcurl: after its 15 attempts ExitCode is
    1 and WinHTTP asks once more."""

    def update_requests(self):
        return [q for q in self.control("/__control/requests") if q["path"] == "/v3/zntv_client_update"]

    def test_update_service_down_is_exit_code_1(self):
        self.control("/__control/fault", {"path": "/v3/zntv_client_update", "mode": "status:503", "count": 1000})
        rc, log = self.run_installer()
        self.assertEqual(rc, 1, log)
        self.assertEqual(log.count("retry update api, http code: 503 error code: 0"), 15, log)
        self.assertIn("curl post error, httpcode 503, errorcode 0", log)
        self.assertIn("winhttp post error, httpcode 503, errorcode 0", log)
        self.assertIn("request compinfo fail", log)
        self.assertEqual(len(self.update_requests()), 16)
        self.assertFalse([q for q in self.control("/__control/requests") if q["path"].startswith("/files/")])
        self.assertIsNone(self.wine.reg_query(PRODUCT_KEY, "ChannelId"))

    def test_winhttp_gets_the_release_when_libcurl_cannot(self):
        # The fifteen libcurl attempts fail; the sixteenth request, WinHTTP's
        # (signed the same way and verified against the machine's roots),
        # gets the release, and the install goes on. ExitCode 1 stays: it
        # records that the primary transport failed.
        self.control("/__control/fault", {"path": "/v3/zntv_client_update", "mode": "status:503", "count": 15})
        rc, log = self.run_installer()
        self.assertEqual(rc, 1, log)
        self.assertIn("curl post error, httpcode 503, errorcode 0", log)
        self.assertNotIn("winhttp post error", log)
        self.assertIn("release offered: 5.3.0.0", log)
        self.assertIn("install comps success", log)
        self.assertIn("NotifyComplete", log)
        requests = self.update_requests()
        self.assertEqual(len(requests), 16)
        agents = [dict(q["headers"]).get("User-Agent") for q in requests]
        self.assertNotEqual(agents[-1], agents[0], "the last request came from the same transport")
        self.assertTrue(os.path.exists(os.path.join(self.install_dir, "Application", "ZentrovaLauncher.exe")))
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))


class ReinstallTest(InstallCase):
    """An installed product in the reduced store mode (BrandCode 10, no store
    UI library) is switched back: the kept library restored, the shell entries
    written again, the store told to show itself. Nothing is downloaded and no
    setup program runs."""

    EMULATOR = USER_PRODUCT_KEY + r"\ZentrovaEmulator"
    UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova"

    def setUp(self):
        super().setUp()
        rc, log = self.run_installer()
        self.assertEqual(rc, 0, log)
        self.version_dir = os.path.join(self.install_dir, "Application", "5.3.0.0")
        self.store = os.path.join(self.version_dir, "Zentrova.exe")
        # The stand-in store started by the first install listens for 5 s;
        # the scenario starts its own.
        self.wait_for(lambda: any(e["event"] == "exit"
                                  for e in self.jsonl(os.path.join(self.version_dir, "ipc_peer.jsonl"))), 30)
        self.wine.reg_set(self.EMULATOR, "BrandCode", "REG_QWORD", 10)
        self.library = os.path.join(self.version_dir, "store_ui_dll.dll")
        self.assertFalse(os.path.exists(self.library))
        # What the reinstall writes again is removed first.
        for key in (self.UNINSTALL, r"HKLM\SOFTWARE\Classes\Zentrova", r"HKCU\Software\Classes\.apk",
                    r"HKLM\Software\Classes\.apk"):
            self.wine.reg_delete(key)
        for link in self.links():
            os.remove(link)
        self.setup_calls = len(self.jsonl(os.path.join(self.install_dir, "setup_calls.jsonl")))
        self.control("/__control/reset", {})

    def links(self):
        return [os.path.join(d, f) for d, _, files in os.walk(self.wine.c_drive()) for f in files
                if f == TITLE + ".lnk"]

    def app_data(self, *parts):
        """The product's folder in the user's roaming application data."""
        users = self.wine.c_drive("users")
        for user in sorted(os.listdir(users)):
            roaming = os.path.join(users, user, "AppData", "Roaming")
            if user != "Public" and os.path.isdir(roaming):
                return os.path.join(roaming, "Corvell", "Zentrova", *parts)
        raise RuntimeError("no roaming application data folder in " + users)

    def start_peers(self):
        store_log = os.path.join(self.work, "reinstall_store.jsonl")
        netbar_log = os.path.join(self.work, "reinstall_netbar.jsonl")
        for path in (store_log, netbar_log):
            if os.path.exists(path):
                os.remove(path)
        # The store listens in the Global namespace, where the reinstall's
        # message 10011 is sent.
        peers = [self.wine.popen(self.store, "--elevated", "1", "--log", self.wine.windows_path(store_log),
                                 "--run-ms", "60000"),
                 self.wine.popen(ARGS.peer, "--client", "70001", "--answer", '{"ok":true}',
                                 "--log", self.wine.windows_path(netbar_log), "--run-ms", "60000")]
        for path in (store_log, netbar_log):
            self.assertTrue(self.wait_for(lambda: any(e["event"] == "ready" for e in self.jsonl(path))))
        return peers, store_log, netbar_log

    def signed_library(self):
        """A real library signed by the build's publisher: what a kept store
        UI library is."""
        signed = os.path.join(self.session, "store_ui_signed.dll")
        subprocess.run(["osslsigncode", "sign", "-certs", ARGS.cert, "-key", ARGS.key, "-h", "sha256",
                        "-in", ARGS.marker, "-out", signed], check=True, capture_output=True)
        with open(signed, "rb") as f:
            return f.read()

    def test_reinstall_restores_the_store_ui_library(self):
        os.makedirs(self.app_data(), exist_ok=True)
        library = self.signed_library()
        with open(self.app_data("quillon.bak"), "wb") as f:
            f.write(library)
        # A product with its engine (client type 0) owns the .apk files.
        self.wine.reg_set(USER_PRODUCT_KEY, "ClientType", "REG_QWORD", 0)
        peers, store_log, netbar_log = self.start_peers()
        try:
            rc, log = self.run_installer_with()
            self.assertTrue(self.wait_for(lambda: any(e["event"] == "packet" and e["packet"]["msg_id"] == 10003
                                                      for e in self.jsonl(store_log))), log)
        finally:
            for p in peers:
                p.kill()
                p.wait()
        self.assertEqual(rc, 0, log)
        self.assertIn("front-end: InstallWindow task: Reinstall", log)
        self.assertIn("[ui] card install_start_card -> installing_card", log)
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), library)
        # The shell entries, written again, with the installed version.
        self.assertEqual(self.wine.reg_query(self.UNINSTALL, "DisplayVersion"), ("REG_SZ", "5.3.0.0"))
        self.assertEqual(self.wine.reg_query(r"HKLM\SOFTWARE\Classes\Zentrova", "URL Protocol")[0], "REG_SZ")
        for hive in ("HKCU", "HKLM"):
            self.assertEqual(self.wine.reg_query(hive + r"\Software\Classes\.apk", ""), ("REG_SZ", "Quillon.apk"))
        self.assertEqual(len(self.links()), 2, "%s\n%s" % (self.links(), log))
        # The store was told to show itself (tray and main window: pull-up
        # type 1), then handed the configured URL as a running store is.
        store = [e["packet"] for e in self.jsonl(store_log) if e["event"] == "packet"]
        self.assertEqual(store[0]["msg_id"], 10011, store)
        self.assertEqual(store[0]["data"], {"show_main_window": True, "show_tray": True})
        self.assertTrue(store[0]["handle_self_ipc"])
        self.assertEqual([e["event"] for e in self.jsonl(netbar_log) if e["event"] == "query"], ["query"])
        # Nothing downloaded or set up again; the product key kept.
        # (The window still asks its own questions: self-update, feedback group.)
        self.assertFalse([q for q in self.control("/__control/requests")
                          if q["path"].startswith(("/v3/zntv_client_update", "/files/"))])
        self.assertEqual(len(self.jsonl(os.path.join(self.install_dir, "setup_calls.jsonl"))), self.setup_calls)
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))

        # With the library back, the next run is a first install's silent
        # front-end on an installed machine: straight to the store.
        rc, log = self.run_installer_with()
        self.assertEqual(rc, 0, log)
        self.assertIn("front-end: InstallSilent task: Install", log)
        self.assertNotIn("NotifyStart", log)

    def test_reinstall_with_an_unsigned_backup_fails_and_keeps_the_product(self):
        # The per-user backup is any library a user put there: not signed by
        # our publisher, so it never reaches the product's folder.
        os.makedirs(self.app_data(), exist_ok=True)
        shutil.copy(ARGS.marker, self.app_data("quillon.bak"))
        # The window shows the failure and stays until its user quits it.
        ui = WindowDriver(self.wine, self.log)
        ui.mark()
        out = open(os.path.join(self.session, "reinstall.out"), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen(["wine", self.exe, "--mode=2"], env=dict(self.wine.env, ZV_KIT_LAYOUT_LOG="1"),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            self.assertTrue(wait_for(lambda: "[ui] install failed, error code 105" in ui.log(), 120), ui.log())
            ui.quit_through_box()
            rc = proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        log = ui.log()
        self.assertIn("front-end: InstallWindow task: Reinstall", log)
        self.assertEqual(log.count("quillon.bak to "), 10, log)
        self.assertEqual(log.count("quillon.bak is refused: the file is not signed"), 10, log)
        self.assertIn("switch to normal mode fail", log)
        self.assertIn("NotifyError", log)
        self.assertEqual([e["error_code"] for e in self.events(log, "yq_error")], ["105"])
        self.assertEqual(rc, 105, log)  # the failure has no code of its own
        self.assertFalse(os.path.exists(self.library))
        self.assertEqual(self.links(), [])
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))
        self.assertTrue(os.path.exists(self.store))


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "peer", "release", "setup", "make-release",
                                "marker", "standin", "cert", "key"))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
