"""What a standard user of the same machine can plant for the elevated
installer, end to end under Wine: values, links, hard links and programs of
theirs where the installer looks, and a download folder swapped during the
install. Each case in a session of its own (the install scenarios' set-up);
the installer must use none of it."""
import os
import shutil
import subprocess
import sys
import threading
import time

import install_test
from install_test import TITLE, InstallCase
from wine_harness import USER_PRODUCT_KEY, serve_release


class StandardUserPlantsTest(InstallCase):
    """What a standard user of the same machine can plant for the elevated
    installer to find: a per-user component version that moves the product's
    program folder to one they made, a link where the installer's working
    folder is deleted, and programs named like system tools beside the
    installer and in its working folder, a desktop folder that leads through a
    link elsewhere. A stand-in program records every start of it in
    "standin_calls.jsonl" beside itself."""

    def test_planted_values_links_and_programs_are_never_used(self):
        # 1. HKCU version "..\..\..\x": the engine's folder would become
        #    C:\Program Files\x, with the user's programs in it.
        user_folder = self.wine.c_drive("Program Files", "x")
        os.makedirs(user_folder, exist_ok=True)
        for name in ("Zentrovant.exe", "opengl_checker.exe", "Zentrova.exe", "ZentrovaLauncher.exe"):
            shutil.copy(self.args.standin, os.path.join(user_folder, name))
        self.wine.reg_set(USER_PRODUCT_KEY + r"\ZentrovaEmulator", "Version", "REG_SZ", "..\\..\\..\\x")
        # 2. The installer's working folder in %TEMP% as a link to a victim folder.
        victim = self.wine.c_drive("victim_resources")
        os.makedirs(victim, exist_ok=True)
        with open(os.path.join(victim, "keep.txt"), "w") as f:
            f.write("precious\n")
        product_temp = os.path.join(self.wine.temp_dir(), "Corvell", "Zentrova")
        os.makedirs(product_temp, exist_ok=True)
        resources = os.path.join(product_temp, "install-resources")
        shutil.rmtree(resources, ignore_errors=True)
        os.symlink(victim, resources)
        # 3. System tools' names beside the installer and in its working folder.
        downloads = self.wine.c_drive("users", "Public", "Downloads")
        os.makedirs(downloads, exist_ok=True)
        exe = os.path.join(downloads, "ZentrovaInstaller.exe")
        shutil.copy(self.exe, exe)
        for name in ("regsvr32.exe", "wmic.exe", "dxdiag.exe", "cmd.exe"):
            shutil.copy(self.args.standin, os.path.join(downloads, name))

        # 4. The desktop (per-user shell folder) through a link to a victim
        #    folder holding a file named like the shortcut.
        victim_desktop = self.wine.c_drive("victim_desktop")
        os.makedirs(victim_desktop, exist_ok=True)
        victim_link = os.path.join(victim_desktop, TITLE + ".lnk")
        with open(victim_link, "w") as f:
            f.write("not a shortcut\n")
        os.symlink(victim_desktop, self.wine.c_drive("users", "Public", "evil_desktop"))
        self.wine.reg_set(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders",
                          "Desktop", "REG_SZ", r"C:\users\Public\evil_desktop")

        rc, _ = self.wine.run(exe, "--mode=2", timeout=300, cwd=downloads)
        with open(self.log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertEqual(rc, 0, log)
        self.assertIn("install comps success", log)
        for folder in (user_folder, downloads):
            self.assertFalse(os.path.exists(os.path.join(folder, "standin_calls.jsonl")), folder)
        with open(os.path.join(victim, "keep.txt")) as f:
            self.assertEqual(f.read(), "precious\n")
        with open(victim_link) as f:
            self.assertEqual(f.read(), "not a shortcut\n")
        self.assertEqual(os.listdir(victim_desktop), [TITLE + ".lnk"])
        self.assertIn(r"shortcut C:\users\Public\evil_desktop\%s.lnk leads elsewhere through a link" % TITLE, log)
        # The planted version counts as absent: the engine is where the
        # machine's registry says, and its store was started from there.
        self.assertTrue(os.path.exists(os.path.join(self.install_dir, "Application", "5.3.0.0", "Zentrova.exe")))
        store_log = os.path.join(self.install_dir, "Application", "5.3.0.0", "ipc_peer.jsonl")
        self.assertTrue(self.wait_for(lambda: self.jsonl(store_log)), log)


    def test_a_link_at_the_log_leaves_its_target_alone(self):
        """The installer's log in %TEMP% planted as a link to a file only
        administrators may change: the run installs without a log and the
        file is not appended to."""
        victim = self.wine.c_drive("victim_log.txt")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.makedirs(os.path.dirname(self.log), exist_ok=True)
        if os.path.lexists(self.log):
            os.remove(self.log)
        os.symlink(victim, self.log)
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        self.assertEqual(rc, 0)
        with open(victim) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertTrue(os.path.islink(self.log))
        self.assertTrue(os.path.exists(os.path.join(self.install_dir, "Application", "5.3.0.0", "Zentrova.exe")))

    def test_a_data_root_planted_as_a_link_is_refused_before_anything_is_written(self):
        """C:\\ZentrovaData made by a standard user ahead of the first install
        (here a link to a folder of theirs, since Wine shows no owners): it is
        refused before the event store or a download writes anything there,
        and the install fails instead of running programs from it."""
        victim = self.wine.c_drive("users", "Public", "their_data")
        os.makedirs(victim, exist_ok=True)
        os.symlink(victim, self.wine.c_drive("ZentrovaData"))
        try:
            rc, log = self.run_installer()
            self.assertNotEqual(rc, 0, log)
            self.assertIn(r"data root C:\ZentrovaData cannot be protected", log)
            self.assertIn("events are sent without being stored", log)
            self.assertEqual(os.listdir(victim), [])
            self.assertNotIn("execute setup success", log)
        finally:
            os.remove(self.wine.c_drive("ZentrovaData"))

    def test_hard_links_at_the_device_identifier_files_leave_their_victims_alone(self):
        """The device identifier's files, the machine's fallback in
        ProgramData and the one in the user's roaming folder, planted as
        hard links to files only administrators may change: neither victim
        is truncated or written, and the run installs. (The machine's
        fallback is read and written only on a machine without a network
        adapter; the roaming profile on every run.)"""
        roaming = os.path.join(os.path.dirname(os.path.dirname(self.wine.temp_dir())), "Roaming")
        if not os.path.isdir(roaming):  # a prefix whose Temp sits in the profile itself
            roaming = os.path.join(os.path.dirname(self.wine.temp_dir()), "AppData", "Roaming")
        planted = [self.wine.c_drive("ProgramData", "Corvell", "Desktop", "Global.db"),
                   os.path.join(roaming, "Corvell", "DeskUpdate", "GlobalMgr.db")]
        victims = []
        for i, path in enumerate(planted):
            victim = self.wine.c_drive("victim_id_%d.bin" % i)
            with open(victim, "wb") as f:
                f.write(b"precious bytes of an administrator's file %d" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if os.path.lexists(path):
                os.remove(path)
            os.link(victim, path)
            victims.append(victim)
        rc, log = self.run_installer()
        self.assertEqual(rc, 0, log)
        for i, victim in enumerate(victims):
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), b"precious bytes of an administrator's file %d" % i)

    def test_download_directory_with_planted_links_is_left_alone(self):
        """A download folder the user names holds a file of theirs and a link
        to a victim folder: the installer downloads into a folder it makes
        inside, and changes neither victim (contents, nor the mode bits Wine
        maps access lists to)."""
        chosen = self.wine.c_drive("users", "Public", "dl")
        victim = self.wine.c_drive("victim_dl")
        os.makedirs(chosen, exist_ok=True)
        os.makedirs(victim, exist_ok=True)
        with open(os.path.join(chosen, "mine.txt"), "w") as f:
            f.write("user's file\n")
        with open(os.path.join(victim, "keep.txt"), "w") as f:
            f.write("precious\n")
        os.symlink(victim, os.path.join(chosen, "linked"))
        watched = [os.path.join(chosen, "mine.txt"), victim, os.path.join(victim, "keep.txt"), chosen]
        modes = [os.stat(p).st_mode for p in watched]

        rc, log = self.run_installer_with(r"--download-directory=C:\users\Public\dl")
        self.assertEqual(rc, 0, log)
        self.assertIn("install comps success", log)
        self.assertEqual([os.stat(p).st_mode for p in watched], modes)
        with open(os.path.join(chosen, "mine.txt")) as f:
            self.assertEqual(f.read(), "user's file\n")
        with open(os.path.join(victim, "keep.txt")) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertEqual(sorted(os.listdir(victim)), ["keep.txt"])
        made = [d for d in os.listdir(chosen) if d.startswith("ZentrovaDownload")]
        self.assertEqual(made, ["ZentrovaDownload"], os.listdir(chosen))
        self.assertIn(r"component dir: C:\users\Public\dl\ZentrovaDownload", log)
        self.assertTrue(os.path.exists(os.path.join(chosen, "ZentrovaDownload", "client.7z")))

    def test_a_download_folder_swapped_during_the_install_runs_nothing_of_the_users(self):
        """While the first component's setup program runs, the user renames
        the download folder away and puts one of theirs in its place, whose
        engine archive holds their own Setup.exe: it is never unpacked nor
        run; the run ends with the MD5 failure (7)."""
        release = os.path.join(self.session, "slow-client")
        subprocess.run([sys.executable, self.args.make_release, "--out", release, "--setup", self.args.setup, "--peer",
                        self.args.peer, "--setup-delay", "client=4000"], check=True, stdout=subprocess.DEVNULL)
        planted_release = os.path.join(self.session, "planted")
        subprocess.run([sys.executable, self.args.make_release, "--out", planted_release, "--setup", self.args.setup, "--peer",
                        self.args.peer, "--extra-mb", "engine=1"], check=True, stdout=subprocess.DEVNULL)
        serve_release(self.args.server, release)
        chosen = self.wine.c_drive("users", "Public", "dl")
        os.makedirs(chosen, exist_ok=True)
        calls = os.path.join(self.install_dir, "setup_calls.jsonl")
        swapped = {}

        def swap():
            deadline = time.monotonic() + 240
            while time.monotonic() < deadline and not os.path.exists(calls):
                time.sleep(0.02)
            folder = os.path.join(chosen, "ZentrovaDownload")
            os.rename(folder, os.path.join(chosen, "old"))
            os.makedirs(folder)
            shutil.copy(os.path.join(planted_release, "engine.7z"), os.path.join(folder, "engine.7z"))
            swapped["done"] = True
        attacker = threading.Thread(target=swap)
        attacker.start()
        rc, log = self.run_installer_with(r"--download-directory=C:\users\Public\dl", "--engine-type=1")
        attacker.join()
        self.assertTrue(swapped.get("done"), log)
        self.assertEqual(rc, 7, log)
        self.assertIn("compare md5 fail", log)
        self.assertEqual([c["component"] for c in self.jsonl(calls)], ["client"])
        self.assertNotIn("start install engine\n" + "extract file success", log)


if __name__ == "__main__":
    install_test.main()
