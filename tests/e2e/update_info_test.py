"""The installer asks the local product server which release to install:
signed HTTPS requests verified against the server's test CA, the API debug
switch, and unusable answers. Runs the real installer under Wine."""
import json
import os
import sys
import time
import unittest

from wine_harness import ADMIN_SETTINGS_KEY, USER_PRODUCT_KEY, InstallerCase, parse_options

ARGS = None


class UpdateInfoTest(InstallerCase):
    block = '{"channel_id":3101}'
    work_prefix = "zv_e2e_update_"
    session_per = None  # the test session itself
    serves_release = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(ARGS.server, "ports.json")) as f:
            cls.ports = json.load(f)
        cls.log = cls.wine.installer_log()

    def setUp(self):
        super().setUp()
        for key in (r"HKLM\SOFTWARE\Corvell", r"HKCU\SOFTWARE\Corvell"):
            self.wine.reg_delete(key)
        self.wine.use_product_server(ARGS.server)
        if os.path.exists(self.log):
            os.remove(self.log)

    def run_installer(self):
        rc, _ = self.wine.run(self.exe, "--mode=2")
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return rc, f.read()

    def assert_release_taken(self, rc, log):
        # The server's test release offers an engine and a store part only,
        # neither of which this machine takes (engine type 0): the answer is
        # read and used, and then nothing of it is for this machine, which
        # ends the run as an unusable answer instead of a success.
        self.assertEqual(rc, 6, log)
        self.assertIn("no component of the release is for this machine (client_type -1, engine_type 0)", log)

    def client_update_requests(self):
        return [r for r in self.control("/__control/requests") if r["path"] == "/v3/zntv_client_update"]

    def test_release_over_verified_https(self):
        self.wine.reg_set(ADMIN_SETTINGS_KEY, "ServiceHost", "REG_SZ", "localhost:%d" % self.ports["https"])
        rc, log = self.run_installer()
        self.assert_release_taken(rc, log)
        self.assertIn("release offered: 5.3.0.0 exp_id: exp-local components: 2", log)
        self.assertIn("component: engine type 2 version 5.3.0.0 size 300000", log)
        requests = self.client_update_requests()
        self.assertEqual(len(requests), 1)
        self.assertTrue(requests[0]["tls"])
        self.assertEqual(requests[0]["verdict"], "signature ok")
        body = json.loads(requests[0]["body"])
        self.assertEqual((body["supply_channel"], body["scene"], body["oem_type"]), (3101, 2, 0))
        self.assertEqual(list(body), sorted(body))

    def test_debug_switch_selects_the_test_host(self):
        # The production host is a closed port: only the test host can answer.
        self.wine.reg_set(ADMIN_SETTINGS_KEY, "ServiceHost", "REG_SZ", "localhost:1")
        self.wine.reg_set(ADMIN_SETTINGS_KEY, "ServiceTestHost", "REG_SZ", "localhost:%d" % self.ports["https"])
        self.wine.reg_set(USER_PRODUCT_KEY, "api_debug_mode", "REG_QWORD", 1)
        rc, log = self.run_installer()
        self.assert_release_taken(rc, log)
        self.assertIn("release offered: 5.3.0.0", log)

    def test_unusable_answers_end_with_exit_code_6(self):
        self.wine.reg_set(ADMIN_SETTINGS_KEY, "ServiceHost", "REG_SZ", "localhost:%d" % self.ports["https"])
        cases = [("code:1", "response check fail, url:https://localhost:"),
                 ("nocomponents", "response check fail, http response:"),
                 ("nomd5", "json parse fail, "),
                 ("badjson", "json parse fail, ")]
        for mode, line in cases:
            with self.subTest(mode):
                self.setUp()
                self.wine.reg_set(ADMIN_SETTINGS_KEY, "ServiceHost", "REG_SZ", "localhost:%d" % self.ports["https"])
                self.control("/__control/fault", {"path": "/v3/zntv_client_update", "mode": mode, "count": 1})
                rc, log = self.run_installer()
                self.assertEqual(rc, 6, log)
                self.assertIn(line, log)
                self.assertIn("request compinfo fail", log)
                self.assertNotIn("release offered", log)
                # The answer's exceptions were handled: no crash is logged.
                self.assertNotIn("Crash!!!", log)

    def test_a_certificate_for_another_name_is_said_once_in_words(self):
        # The peer's certificate (from the trusted test CA) names another host.
        self.wine.reg_set(ADMIN_SETTINGS_KEY, "ServiceHost", "REG_SZ", "localhost:%d" % self.ports["https_other_name"])
        rc, log = self.run_installer()
        self.assertEqual(rc, 1, log)
        self.assertEqual(log.count("retry update api, http code: 0 error code: 60"), 15, log)
        said = [l for l in log.splitlines() if "certificate does not match" in l]
        self.assertEqual(len(said), 1, log)
        self.assertIn("update api: error code 60: the server's certificate does not match the host name", said[0])
        # WinHTTP's status of a request no server answered reads 404: the
        # line says so.
        fallback = [l for l in log.splitlines() if "winhttp post error, httpcode 404, errorcode " in l]
        self.assertEqual(len(fallback), 1, log)
        self.assertIn("(no server answered: ", fallback[0])
        self.assertNotIn("Crash!!!", log)

    def test_a_service_that_never_answers_ends_the_run_in_bounded_time(self):
        # Every service request is accepted and never answered: each libcurl
        # attempt runs into its time limit, and after the answer budget the
        # fallback has its turn; the run ends with the network failure.
        self.wine.reg_set(ADMIN_SETTINGS_KEY, "ServiceHost", "REG_SZ", "localhost:%d" % self.ports["https"])
        for path in ("/v3/zntv_get_downloader_policy", "/v3/zntv_client_update"):
            self.control("/__control/fault", {"path": path, "mode": "slow:600", "count": 100})
        started = time.monotonic()
        rc, log = self.run_installer()
        took = time.monotonic() - started
        print("silent run against a service that never answers ended after %.1f s" % took)
        self.assertEqual(rc, 1, log)
        self.assertLess(took, 90, log)
        attempts = [l for l in log.splitlines() if "retry update api, http code: 0 error code: 28" in l]
        self.assertEqual(len(attempts), 2, log)
        self.assertIn("update api: 2 attempts spent 20 s waiting for answers, the rest are left", log)
        self.assertIn("request compinfo fail", log)


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server"))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
