"""Conditions of real users' PCs, end to end under Wine: each case in a
session of its own (the install scenarios' set-up), the condition made real
(folders past 260 characters), the installer either installing correctly or
saying why it cannot."""
import os
import shutil
import sys
import unittest

import install_test
from install_test import InstallCase
from wine_harness import PRODUCT_KEY, LOG_NAME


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


def main():
    install_test.main()


if __name__ == "__main__":
    main()
