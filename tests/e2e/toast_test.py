"""The download-start toast under Wine: asked for with --show-install-tips,
the toast layer makes its Start-menu shortcut (to the running installer)
and then finds that Wine has no notification platform: the log
says so and the silent install completes, without waiting on the toast.
Without the option nothing of the toast layer runs."""
import datetime
import os
import re
import sys
import unittest

from wine_harness import InstallerCase, control, parse_options

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ARGS = None
SHORTCUT = "CorvellZentrova安装器.lnk"


class ToastTest(InstallerCase):
    block = '{"channel_id":3101}'
    work_prefix = "zv_e2e_toast_"
    session_per = "class"

    def shortcut(self):
        users = self.wine.c_drive("users")
        for user in os.listdir(users):
            for roaming in (("AppData", "Roaming"), ("Application Data",)):
                path = os.path.join(users, user, *roaming, "Microsoft", "Windows", "Start Menu", "Programs", SHORTCUT)
                if os.path.exists(path):
                    return path
        return None

    def install(self, *options):
        control(ARGS.server, "/__control/reset", {})
        self.wine.forget_product()
        self.wine.use_product_server(ARGS.server)
        rc, _ = self.wine.run(self.exe, "--mode=2", *options, timeout=300)
        with open(self.wine.installer_log(), encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertEqual(rc, 0, log)
        self.assertIn("install comps success", log)
        return log

    @staticmethod
    def stamp(log, text):
        line = next(l for l in log.splitlines() if text in l)
        return datetime.datetime.strptime(re.match(r"\[(\d\d-\d\d \d\d:\d\d:\d\d\.\d+)\]", line).group(1),
                                          "%m-%d %H:%M:%S.%f")

    def test_toast_layer(self):
        # Without the option: no toast, no shortcut.
        log = self.install()
        self.assertNotIn("WinToast", log)
        self.assertNotIn("showToast", log)
        self.assertIsNone(self.shortcut())

        log = self.install("--show-install-tips=1")
        self.assertIn("[ShowToast]: showToast fail", log)
        path = self.shortcut()
        self.assertIsNotNone(path, "the toast layer's Start-menu shortcut")
        with open(path, "rb") as f:
            link = f.read()
        self.assertTrue(link.startswith(b"L\x00\x00\x00"), "a shell link")
        self.assertIn(b"installer.exe", link, "to the running installer")
        # Wine's shell links accept the application-id property but do not
        # write it to the file, so the id cannot be read back here.
        # The toast costs the install next to nothing.
        took = (self.stamp(log, "NotifyDownloadStart") - self.stamp(log, "[NotifyStart]: NotifyStart")).total_seconds()
        print("NotifyStart to NotifyDownloadStart with the toast: %.3f s" % took)
        self.assertLess(took, 1.0)

        # A second run finds the shortcut (and, its id unreadable under
        # Wine, writes the id again); the install is not held up either.
        log = self.install("--show-install-tips=1")
        self.assertIn("[ShowToast]: showToast fail", log)
        self.assertEqual(self.shortcut(), path)


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "release"))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
