"""Self-update at start-up under Wine against the local product server's
downloader policy: a successor signed by our publisher and newer than this
installer is downloaded into a fresh administrators-only folder below
ProgramData, started with only the self-update switch and installs
while this installer ends; a successor that is unsigned, signed by another
publisher or changed after signing is refused and deleted, and this
installer installs; answers that say no (or cannot be read) and a service
that is down leave this installer to install; a successor that cannot be
started too."""
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

from wine_harness import ADMIN_SETTINGS_KEY, PRODUCT_KEY, InstallerCase, control, parse_options, wait_for

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PUBLISHER_SCRIPT = os.path.join(ROOT, "tools", "make_test_publisher.sh")
POLICY = "/v3/zntv_get_downloader_policy"
ARGS = None


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True)


def policy(need_update=1, msg="SUCCESS", drop=()):
    data = {"need_update": need_update, "policy_id": 11, "supply_id": 12,
            "download_url": "{base}/installer/successor.exe"}
    for key in drop:
        del data[key]
    return {"msg": msg, "data": data}


class SelfUpdateTest(InstallerCase):
    block = '{"channel_id":3101}'
    work_prefix = "zv_e2e_self_update_"
    session_per = "class"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = lambda name: os.path.join(cls.work, name)
        # Successors: each stamped for channel 3102, so the registry tells
        # which installer installed, and for a silent run (they get no
        # command line of ours).
        successor_block = '{"channel_id":3102,"install_mode":2}'
        unsigned = w("unsigned.bin")
        run("osslsigncode", "remove-signature", "-in", ARGS.exe, "-out", unsigned)
        run(PUBLISHER_SCRIPT, "openssl", w("other"), "Another Publisher")
        run("osslsigncode", "sign", "-certs", w("other/publisher.pem"), "-key", w("other/publisher.key"),
            "-h", "sha256", "-in", unsigned, "-out", w("other.bin"))
        # The same build with a higher file version (1.0.0.1), signed by our
        # publisher: the only kind of successor that may replace this one.
        with open(unsigned, "rb") as f:
            image = bytearray(f.read())
        # The last version resource is the installer's own (the 7-Zip library it
        # carries has one too).
        fixed = image.find(b"\xbd\x04\xef\xfe", image.rfind("VS_VERSION_INFO".encode("utf-16-le")))
        assert fixed > 0 and image[fixed + 8:fixed + 16] == bytes.fromhex("0000010000000000"), "no 1.0.0.0 version"
        image[fixed + 12:fixed + 16] = (1).to_bytes(4, "little")  # dwFileVersionLS: build 0, revision 1
        with open(w("newer.bin"), "wb") as f:
            f.write(image)
        run("osslsigncode", "sign", "-certs", ARGS.cert, "-key", ARGS.key, "-h", "sha256",
            "-in", w("newer.bin"), "-out", w("newer_signed.bin"))
        # A library, not a program, signed by our publisher and newer:
        # verified, then the system refuses to start it.
        with open(w("newer.bin"), "rb") as f:
            image = bytearray(f.read())
        coff = int.from_bytes(image[0x3C:0x40], "little") + 4
        characteristics = int.from_bytes(image[coff + 18:coff + 20], "little") | 0x2000
        image[coff + 18:coff + 20] = characteristics.to_bytes(2, "little")
        with open(w("library.bin"), "wb") as f:
            f.write(image)
        run("osslsigncode", "sign", "-certs", ARGS.cert, "-key", ARGS.key, "-h", "sha256",
            "-in", w("library.bin"), "-out", w("library_signed.bin"))
        cls.successors = {}
        for name, source in (("same", ARGS.exe), ("newer", w("newer_signed.bin")), ("unsigned", unsigned),
                             ("other", w("other.bin")), ("tampered", ARGS.exe),
                             ("library", w("library_signed.bin"))):
            target = w(name + ".exe")
            run(ARGS.stamp, "stamp", source, target, "--json", successor_block)
            cls.successors[name] = target
        with open(cls.successors["tampered"], "r+b") as f:
            f.seek(0x2000)
            byte = f.read(1)
            f.seek(0x2000)
            f.write(bytes([byte[0] ^ 0xFF]))

        # The WinHTTP fallback must reach the server too.
        cls.wine.use_product_server(ARGS.server, trust_in_root_store=True)

    @classmethod
    def tearDownClass(cls):
        control(ARGS.server, "/__control/reset", {})
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.wine.forget_product()
        self.wine.use_product_server(ARGS.server)
        for name in os.listdir(self.wine.temp_dir()):
            if name.startswith("quillon_installer_"):
                os.remove(os.path.join(self.wine.temp_dir(), name))
        program_data = self.wine.c_drive("ProgramData")
        for name in os.listdir(program_data):
            if name.startswith("ZentrovaUpdate-"):
                shutil.rmtree(os.path.join(program_data, name), ignore_errors=True)
        self.wine.run("reg", "delete", ADMIN_SETTINGS_KEY, "/v", "WorkFolders", "/f")

    def offer(self, answer, successor=None):
        files = {"successor.exe": self.successors[successor]} if successor else {}
        control(ARGS.server, "/__control/policy", {"answer": answer, "files": files})

    def log(self):
        with open(self.wine.installer_log(), encoding="utf-8", errors="replace") as f:
            return f.read()

    def requests(self, path):
        return [r for r in control(ARGS.server, "/__control/requests") if r["path"].split("?")[0] == path]

    @staticmethod
    def events(log, code="installer_update"):
        marker = "report event: %s " % code
        found = [json.loads(line.split(marker, 1)[1]) for line in log.splitlines() if marker in line]
        return [{k: e.get(k) for k in ("update_step", "result")} for e in found]

    def downloaded(self):
        """Successors on disk: in their own folders below ProgramData, and
        never in the user's temporary folder."""
        self.assertEqual([n for n in os.listdir(self.wine.temp_dir()) if n.startswith("quillon_installer_")], [])
        program_data = self.wine.c_drive("ProgramData")
        return [n for d in self.successor_folders() for n in os.listdir(os.path.join(program_data, d))
                if n.startswith("quillon_installer_")]

    def run_current(self):
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        return rc, self.log()

    def assert_current_installed(self, rc, log):
        self.assertEqual(rc, 0, log)
        self.assertIn("install comps success", log)
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3101))

    def successor_folders(self):
        program_data = self.wine.c_drive("ProgramData")
        return [d for d in os.listdir(program_data) if d.startswith("ZentrovaUpdate-")]

    def test_successor_of_our_publisher_replaces_this_installer(self):
        self.offer(policy(), "newer")
        rc, log = self.run_current()
        self.assertEqual(rc, 0, log)
        self.assertIn("self update, exit...", log)
        self.assertEqual(self.events(log), [{"update_step": "0", "result": "1"}, {"update_step": "1", "result": "1"}])
        # The policy request: the environment record, the configuration as read, the version.
        asked = self.requests(POLICY)
        self.assertEqual(len(asked), 1)
        self.assertEqual(asked[0]["verdict"], "signature ok")
        body = json.loads(asked[0]["body"])
        self.assertEqual(list(body), ["env_info", "report_data", "version"])
        self.assertEqual((body["report_data"], body["version"]), ('{"channel_id":3101}', "1.0.0.0"))
        self.assertIn("cpu_vendor", body["env_info"])
        # The successor runs on after this process ended; it installs.
        self.assertTrue(wait_for(lambda: self.log().count(" log end") >= 2, 240), self.log())
        log = self.log()
        first, second = log.split(" log end", 1)
        self.assertNotIn("request compinfo success", first)  # this installer installed nothing
        names = self.downloaded()
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^quillon_installer_(\d{1,4})\.exe$")
        cmd = re.search(r"\[cmd\]: (.*)", second).group(1)
        # The successor started is the downloaded file in its folder below
        # ProgramData (administrators-only), byte for byte what was served.
        self.assertRegex(cmd, r'^"C:\\ProgramData\\ZentrovaUpdate-\{[0-9A-F-]{36}\}\\%s" '
                              r'--disable-self-update "1" ?$' % re.escape(names[0]))
        folders = self.successor_folders()
        self.assertEqual(len(folders), 1, folders)
        with open(os.path.join(self.wine.c_drive("ProgramData"), folders[0], names[0]), "rb") as f:
            started = f.read()
        with open(self.successors["newer"], "rb") as f:
            self.assertEqual(started, f.read())
        self.assertIn("self update: started ", first)
        self.assertIn("(1.0.0.1)", first)
        self.assertIn("install comps success", second)
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "ChannelId"), ("REG_QWORD", 3102))
        # The successor did not ask again.
        self.assertEqual(len(self.requests(POLICY)), 1)
        self.assertEqual(len(self.requests("/installer/successor.exe")), 1)
        print("self update, current installer's log:\n" + "\n".join(
            l for l in first.splitlines() if "self update" in l or "installer_update" in l))

    def test_successor_not_signed_by_our_publisher_is_refused(self):
        cases = [("unsigned", "the file is not signed"),
                 ("other", "signed by another publisher (certificate sha256 "),
                 ("tampered", "the file was changed after it was signed")]
        for name, reason in cases:
            with self.subTest(name):
                self.setUp()
                self.offer(policy(), name)
                rc, log = self.run_current()
                self.assertIn("self update: the downloaded installer is refused: " + reason, log)
                self.assertIn("(deleted: true)", log)
                self.assertEqual(self.downloaded(), [])
                self.assertEqual(self.events(log), [{"update_step": "0", "result": "1"},
                                                    {"update_step": "1", "result": "0"}])
                self.assertNotIn("self update, exit...", log)
                self.assert_current_installed(rc, log)
                print("%s: %s" % (name, [l for l in log.splitlines() if "refused" in l][0]))

    def test_older_or_equal_build_and_http_address_are_refused(self):
        # The same build (version 1.0.0.0): validly signed, not newer.
        self.offer(policy(), "same")
        rc, log = self.run_current()
        self.assertIn("self update: the downloaded installer is signed by the trusted publisher", log)
        self.assertIn("self update: the successor's version 1.0.0.0 is not newer than this installer's 1.0.0.0, "
                      "not started", log)
        self.assertNotIn("self update, exit...", log)
        self.assertEqual(self.successor_folders(), [])
        self.assert_current_installed(rc, log)
        # An address without TLS is not even fetched.
        self.setUp()
        answer = policy()
        answer["data"]["download_url"] = "http://127.0.0.1:9/installer/successor.exe"
        self.offer(answer, "newer")
        rc, log = self.run_current()
        self.assertIn("self update: the successor's address is not https, refused: http://127.0.0.1:9/", log)
        self.assertEqual(self.requests("/installer/successor.exe"), [])
        self.assertEqual(self.events(log), [{"update_step": "0", "result": "1"}, {"update_step": "1", "result": "0"}])
        self.assert_current_installed(rc, log)

    def test_answers_that_say_no(self):
        cases = [("lower-case msg", policy(msg="success"), False),
                 ("need_update 2", policy(need_update=2), False),
                 ("no policy_id", policy(drop=("policy_id",)), True)]
        for name, answer, parse_fail in cases:
            with self.subTest(name):
                self.setUp()
                self.offer(answer, "same")
                rc, log = self.run_current()
                self.assertEqual(len(self.requests(POLICY)), 1)
                self.assertEqual(self.requests("/installer/successor.exe"), [])
                self.assertEqual(self.events(log), [])
                self.assertEqual("json parse fail, message: policy_id: missing" in log, parse_fail, name)
                self.assert_current_installed(rc, log)

    def test_service_down_gets_one_fallback_attempt(self):
        control(ARGS.server, "/__control/fault", {"path": POLICY, "mode": "status:503", "count": 2})
        self.offer(policy(), "same")
        rc, log = self.run_current()
        # libcurl once, WinHTTP once.
        self.assertEqual(len(self.requests(POLICY)), 2)
        self.assertIn("http request fail, error_code: 0, http_code: 503", log)
        self.assertEqual(self.events(log), [])
        self.assert_current_installed(rc, log)

    def test_a_late_or_missing_policy_answer_does_not_hold_the_start(self):
        # A slow service (3 s) and one that accepts and never answers: the
        # start waits for the answer only so long, and an answer that comes
        # later (here one that would say update) is ignored.
        for mode in ("slow:3", "slow:60"):
            with self.subTest(mode):
                self.setUp()
                control(ARGS.server, "/__control/fault", {"path": POLICY, "mode": mode, "count": 2})
                self.offer(policy(), "newer")
                rc, log = self.run_current()
                self.assertIn("self update: no policy answer within 1500 ms, no update check in this run", log)
                self.assertEqual(self.requests("/installer/successor.exe"), [])
                self.assertEqual(self.events(log), [])
                self.assert_current_installed(rc, log)

    def test_successor_that_cannot_start(self):
        self.offer(policy(), "library")
        rc, log = self.run_current()
        self.assertIn("self update: the downloaded installer is signed by the trusted publisher", log)
        self.assertIn("self update: cannot start ", log)
        self.assertEqual(self.events(log), [{"update_step": "0", "result": "1"}, {"update_step": "1", "result": "0"}])
        self.assert_current_installed(rc, log)

    def test_only_recorded_work_folders_are_removed_and_never_through_a_link(self):
        """A folder any user may make under a successor's name is left alone;
        a recorded one is removed, and a subfolder swapped for a link to a
        victim folder while it is being emptied leads nowhere: the victim,
        whose files have the same names, keeps every one of them. The swap
        is made when the walk has begun on that subfolder (polled), in
        several rounds."""
        program_data = self.wine.c_drive("ProgramData")
        planted = os.path.join(program_data, "ZentrovaUpdate-planted")
        os.makedirs(planted)
        for i in range(1000):
            open(os.path.join(planted, "p%04d" % i), "w").close()
        victim = self.wine.c_drive("victim")
        count = 1200
        names = ["f%04d" % i for i in range(count)]
        swapped_mid_walk = 0
        for round_no in range(3):
            with self.subTest(round_no):
                shutil.rmtree(victim, ignore_errors=True)
                os.makedirs(victim)
                for n in names:
                    with open(os.path.join(victim, n), "w") as f:
                        f.write("victim")
                name = "ZentrovaUpdate-{recorded-%d}" % round_no
                recorded = os.path.join(program_data, name)
                sub = os.path.join(recorded, "sub")
                os.makedirs(sub)
                for n in names:
                    open(os.path.join(sub, n), "w").close()
                self.wine.reg_set(ADMIN_SETTINGS_KEY, "WorkFolders", "REG_SZ", "C:\\ProgramData\\%s|" % name)
                seen = {}

                def swap():
                    # As an attacker would: wait until the walk deletes in
                    # sub, then rename sub away and put the link in its place.
                    deadline = time.monotonic() + 120
                    while time.monotonic() < deadline:
                        try:
                            left = len(os.listdir(sub))
                        except FileNotFoundError:
                            return
                        if left < count:
                            os.rename(sub, os.path.join(recorded, "moved"))
                            os.symlink(victim, sub)
                            seen["left"] = left
                            return
                attacker = threading.Thread(target=swap)
                attacker.start()
                self.offer(policy(need_update=0))
                rc, log = self.run_current()
                attacker.join()
                self.assert_current_installed(rc, log)
                self.assertEqual(sorted(os.listdir(victim)), names)
                for n in names[:50]:
                    with open(os.path.join(victim, n)) as f:
                        self.assertEqual(f.read(), "victim")
                self.assertEqual(len(os.listdir(planted)), 1000, "a folder nobody recorded is not touched")
                if 0 < seen.get("left", 0) < count:
                    swapped_mid_walk += 1
                # The link cannot be removed as a link under Wine (it opens
                # the target): the folder stays recorded for a later run.
                shutil.rmtree(recorded, ignore_errors=True)
                if os.path.islink(sub):
                    os.remove(sub)
        self.assertGreater(swapped_mid_walk, 0, "no round swapped the folder in the middle of the walk")

    def test_a_recorded_work_folder_is_removed_and_forgotten(self):
        program_data = self.wine.c_drive("ProgramData")
        name = "ZentrovaUpdate-{done}"
        os.makedirs(os.path.join(program_data, name, "deep", "er"))
        for i in range(20):
            open(os.path.join(program_data, name, "deep", "er", "x%d" % i), "w").close()
        self.wine.reg_set(ADMIN_SETTINGS_KEY, "WorkFolders", "REG_SZ", "C:\\ProgramData\\%s|" % name)
        self.offer(policy(need_update=0))
        rc, log = self.run_current()
        self.assert_current_installed(rc, log)
        self.assertFalse(os.path.exists(os.path.join(program_data, name)))
        self.assertIn("self update: removed the earlier work folder C:\\ProgramData\\%s" % name, log)
        self.assertEqual(self.wine.reg_query(ADMIN_SETTINGS_KEY, "WorkFolders"), ("REG_SZ", ""))


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "release", "cert", "key"))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
