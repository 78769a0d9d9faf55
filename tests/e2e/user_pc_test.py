"""Conditions of real users' PCs, end to end under Wine: each case in a
session of its own (the install scenarios' set-up), the condition made real
(folders past 260 characters), the installer either installing correctly or
saying why it cannot."""
import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import threading
import time

import install_test
import wine_harness
from install_test import InstallCase
from wine_harness import PRODUCT_KEY, LOG_NAME, serve_release

FILE_HOLDER = None


def run_beside(case, helper, *options):
    """A silent run with `options` while `helper(run_ended)` works beside it
    on a thread (the event is set once the run has ended); (rc, log)."""
    run_ended = threading.Event()
    thread = threading.Thread(target=helper, args=(run_ended,))
    thread.start()
    try:
        return case.run_installer_with(*options)
    finally:
        run_ended.set()
        thread.join()


def wait_until(condition, run_ended, step=0.02):
    """Waits for `condition` or the run's end, whichever comes first,
    however slow the machine; the condition's last answer."""
    while not condition() and not run_ended.wait(step):
        pass
    return condition()


def deep_parts(length, prefix):
    """Folder names that make `prefix` plus them at least `length` characters."""
    parts, total = [], len(prefix)
    while total < length:
        parts.append("d" * 40)
        total += 41
    return parts


class LongPathTest(InstallCase):
    def test_an_installer_in_a_folder_past_260_characters_keeps_its_configuration(self):
        parts = deep_parts(300, "C:\\deep")
        folder = self.wine.c_drive("deep", *parts)
        os.makedirs(folder)
        exe = os.path.join(folder, "ZentrovaInstaller.exe")
        shutil.copy(self.exe, exe)
        windows_exe = "C:\\deep\\" + "\\".join(parts) + "\\ZentrovaInstaller.exe"
        self.assertGreater(len(windows_exe), 300)
        rc, _ = self.wine.run(windows_exe, "--mode=2", timeout=300)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertEqual(rc, 0, log)
        self.assertNotIn("GetFileSizeEx failed.", log)
        self.assertIn('install source: {"channel_id":3101', log)
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))
        # The next run finds the product installed and says what it does.
        rc, _ = self.wine.run(windows_exe, "--mode=2", timeout=300)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            last_run = f.read().rsplit(" log start", 1)[-1]
        self.assertEqual(rc, 0, last_run)
        self.assertIn("the product is installed: nothing to install, handing over to the store", last_run)

    def test_a_temporary_folder_past_260_characters_keeps_the_log(self):
        users = self.wine.c_drive("users")
        user = next(u for u in sorted(os.listdir(users)) if u != "Public")
        parts = deep_parts(290, "C:\\users\\%s\\deeptemp" % user)
        host_temp = os.path.join(users, user, "deeptemp", *parts)
        os.makedirs(host_temp)
        windows_temp = "C:\\users\\%s\\deeptemp\\%s" % (user, "\\".join(parts))
        self.assertGreater(len(windows_temp), 260)
        for name in ("TEMP", "TMP"):
            self.wine.reg_set(r"HKCU\Environment", name, "REG_SZ", windows_temp)
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        log_path = os.path.join(host_temp, "Corvell", "Zentrova", LOG_NAME)
        self.assertTrue(os.path.exists(log_path), "no log in the deep temporary folder (rc %d)" % rc)
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertEqual(rc, 0, log)
        self.assertIn("NotifyComplete", log)
        self.assertFalse(os.path.exists(self.wine.c_drive("Corvell", "Zentrova", LOG_NAME)),
                         "the log went to C:\\Corvell\\Zentrova instead")


class ScannerTest(InstallCase):
    def test_an_archive_a_scanner_holds_is_waited_for(self):
        """A scanner opens the engine's archive with no sharing before the
        installer unpacks it, and keeps it until the installer says it waits
        for it: the installer then goes on and installs the engine."""
        args = install_test.ARGS
        release = os.path.join(self.session, "held-client")
        # The client's setup, its work done, waits for the test: the scanner
        # takes the engine's archive before the installer comes to it.
        go_on = self.wine.c_drive("go-on")
        subprocess.run([sys.executable, args.make_release, "--out", release, "--setup", args.setup, "--peer",
                        args.peer, "--setup-wait", "client=C:\\go-on"], check=True, stdout=subprocess.DEVNULL)
        serve_release(args.server, release)
        held = {}

        def archive():
            if not os.path.exists(go_on + ".waiting"):
                return None
            found = [os.path.join(d, f) for d, _, files in os.walk(self.wine.c_drive("ZentrovaData"))
                     for f in files if f == "engine.7z"]
            return found[0] if found else None

        def waiting_logged():
            if not os.path.exists(self.log):
                return False
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return "engine.7z is held by another program (error 32)" in f.read()

        def scan(run_ended):
            if not wait_until(archive, run_ended):
                return
            windows = "C:\\" + os.path.relpath(archive(), self.wine.c_drive()).replace("/", "\\")
            holder = self.wine.popen(FILE_HOLDER, windows)
            held["first"] = holder.stdout.readline().decode(errors="replace").strip()
            open(go_on, "w").close()
            held["waited"] = held["first"] == "held" and wait_until(waiting_logged, run_ended, 0.05)
            holder.stdin.close()
            holder.wait()
        rc, log = run_beside(self, scan, "--engine-type=1")
        self.assertEqual(held.get("first"), "held", held)
        self.assertTrue(held.get("waited"), log)
        self.assertEqual(rc, 0, log)
        calls = os.path.join(self.install_dir, "setup_calls.jsonl")
        self.assertEqual([c["component"] for c in self.jsonl(calls)], ["client", "engine"])


class DiskSpaceTest(InstallCase):
    """Drives of a chosen size: a tmpfs in a mount namespace of this test
    process only (the session's wineserver, started after it, sees it),
    mapped as drive S:, too small for the release or filled while the
    installer runs."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
            raise OSError(ctypes.get_errno(), "unshare of the mount namespace failed")
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        args = install_test.ARGS
        cls.big_release = os.path.join(cls.work, "big-client")
        subprocess.run([sys.executable, args.make_release, "--out", cls.big_release, "--setup", args.setup, "--peer",
                        args.peer, "--extra-mb", "client=20"], check=True, stdout=subprocess.DEVNULL)

    def drive(self, size):
        """A tmpfs of `size` (mount's units) as drive S:, as a host path."""
        folder = os.path.join(self.session, "drive_s")
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", folder])
        os.symlink(folder, os.path.join(self.session, "prefix", "dosdevices", "s:"))
        # The drives present are read when the session starts: a new one is
        # listed once the session starts again.
        for step in ("stop", "start"):
            subprocess.run([wine_harness.SESSION_SCRIPT, step, self.session], check=True, stdout=subprocess.DEVNULL)
        return folder

    def test_a_drive_that_fills_up_during_the_unpack_ends_it_at_once(self):
        """The data root goes to the roomiest drive: S:, a tmpfs that says it
        has 64 TB. Once the client's setup has done its work (held there until
        the test lets it end), another program leaves the drive less than a
        megabyte: the engine's unpack (20 MB) meets a full disk, which ends
        the install at once with the disk named, no second attempt; with the
        room back, the next run installs."""
        args = install_test.ARGS
        go_on = self.wine.c_drive("go-on")
        release = os.path.join(self.session, "big-engine")
        subprocess.run([sys.executable, args.make_release, "--out", release, "--setup", args.setup, "--peer",
                        args.peer, "--extra-mb", "engine=20", "--setup-wait", "client=C:\\go-on"], check=True,
                       stdout=subprocess.DEVNULL)
        serve_release(args.server, release)
        folder = self.drive("64t")
        shrunk = {}

        def fill(run_ended):
            if not wait_until(lambda: os.path.exists(go_on + ".waiting"), run_ended):
                return
            # What the drive holds plus half a megabyte; the size is refused
            # while it is below what is held, so asked again.
            for _ in range(100):
                st = os.statvfs(folder)
                used = (st.f_blocks - st.f_bfree) * st.f_frsize
                if subprocess.run(["mount", "-o", "remount,size=%d" % (used + (512 << 10)), folder],
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    shrunk["free"] = os.statvfs(folder).f_bavail * os.statvfs(folder).f_frsize
                    break
            open(go_on, "w").close()
        rc, log = run_beside(self, fill, "--engine-type=1")
        self.assertIn("free", shrunk, log)
        self.assertIn("S:\\ZentrovaData\\Component", log, "the data root was not put on the roomiest drive")
        self.assertEqual(rc, 105, log)
        self.assertRegex(log, r"the disk S:\\ is full: the unpack of engine stopped, \d+ bytes free")
        self.assertEqual(log.count("extract file fail"), 1, "a full disk is not unpacked again")
        # The room back: the next run installs both.
        subprocess.run(["mount", "-o", "remount,size=64t", folder], check=True)
        rc, log = self.run_installer_with("--engine-type=1")
        self.assertEqual(rc, 0, log)
        self.assertIn("install success engine", log)

    def test_a_drive_too_small_for_the_download_fails_at_once_and_the_next_run_installs(self):
        serve_release(install_test.ARGS.server, self.big_release)
        folder = self.drive("12m")
        started = time.monotonic()
        rc, log = self.run_installer_with("--download-directory=S:\\")
        took = time.monotonic() - started
        self.assertEqual(rc, 2, log)
        self.assertRegex(log, r"not enough disk space on S:\\ for the download: \d+ bytes needed, \d+ bytes free")
        self.assertNotIn("download 1 times", log, "no download was tried")
        print("refused in %.1f s" % took)
        # Room made: the next run installs.
        subprocess.run(["mount", "-o", "remount,size=256m", folder], check=True)
        rc, log = self.run_installer_with("--download-directory=S:\\")
        self.assertEqual(rc, 0, log)
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))

    def test_a_drive_that_fills_up_during_the_download_ends_it_at_once(self):
        """The drive holds the release when the download starts; once the
        archive's file is there, another program takes the rest of the space
        (the download is paced so that it is still running): the download
        ends after that attempt with the disk named, no retry, no fallback;
        with the space back, the next run installs."""
        args = install_test.ARGS
        serve_release(args.server, self.big_release)
        self.control("/__control/fault", {"path": "/files/client.7z#rate", "mode": "4000000", "count": 100})
        folder = self.drive("160m")
        filler = os.path.join(folder, "filler.bin")
        filled = {}

        def fill(run_ended):
            begun = os.path.join(folder, "ZentrovaDownload", "client.7z.varlo")
            if not wait_until(lambda: os.path.exists(begun), run_ended):
                return
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"\1" * (1 << 20))
                except OSError:  # the drive is full
                    pass
            filled["free"] = os.statvfs(folder).f_bavail * os.statvfs(folder).f_frsize
        rc, log = run_beside(self, fill, "--download-directory=S:\\")
        self.assertIn("free", filled, "the download ended before the drive could be filled")
        self.assertEqual(rc, 2, log)
        self.assertRegex(log, r"the disk S:\\ is full: \d+ bytes still needed for the download, \d+ bytes free")
        self.assertIn("download 1 times", log)
        self.assertNotIn("download 2 times", log, "a full disk is not retried")
        self.assertNotIn("winhttp download", log, "nor downloaded another way")
        # The space back: the next run installs.
        os.remove(filler)
        self.control("/__control/reset", {})
        rc, log = self.run_installer_with("--download-directory=S:\\")
        self.assertEqual(rc, 0, log)


def main():
    global FILE_HOLDER
    parser = argparse.ArgumentParser()
    parser.add_argument("--file-holder", required=True)
    mine, rest = parser.parse_known_args()
    FILE_HOLDER = mine.file_holder
    sys.argv = [sys.argv[0], *rest]
    install_test.main()


if __name__ == "__main__":
    main()
