"""Behind a proxy: the user's Internet settings name a proxy on loopback
(tools/connect_proxy.py), and the service's host name is one only that proxy
can resolve. The installer's libcurl requests and its segmented downloader
go through the proxy from their first attempt; without the setting the run
is the same as ever. Runs the real installer under Wine in a session of its
own, against the local product server."""
import os
import struct
import subprocess
import sys
import unittest

from wine_harness import ADMIN_SETTINGS_KEY, InstallerCase, control, parse_options, read_jsonl, wait_for

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PROXY = os.path.join(ROOT, "tools", "connect_proxy.py")
SETTINGS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
SERVICE_NAME = "service.zentrova.test"
ARGS = None


def connection_settings(proxy):
    """The per-user connection settings (the binary value the Internet
    options write): a named proxy, no bypass list, no script."""
    address = proxy.encode()
    return (struct.pack("<III", 0x46, 0, 2 | 1) + struct.pack("<I", len(address)) + address
            + struct.pack("<I", 0) + struct.pack("<I", 0) + b"\0" * 32).hex()


class ProxyTest(InstallerCase):
    block = '{"channel_id":3101}'
    work_prefix = "zv_e2e_proxy_"
    session_per = "class"

    @classmethod
    def served_release(cls):
        # A client archive over 15 MiB: the downloader fetches it in ranges.
        release = os.path.join(cls.work, "release")
        subprocess.run([sys.executable, ARGS.make_release, "--out", release, "--setup", ARGS.setup, "--peer",
                        ARGS.peer, "--extra-mb", "client=12"], check=True, stdout=subprocess.DEVNULL)
        return release

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxy_log = os.path.join(cls.work, "proxy.jsonl")
        port_file = os.path.join(cls.work, "proxy.port")
        cls.proxy = subprocess.Popen([sys.executable, PROXY, "--port-file", port_file, "--log", cls.proxy_log,
                                      "--map", SERVICE_NAME + "=127.0.0.1"])
        assert wait_for(lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0, 10)
        with open(port_file) as f:
            cls.proxy_port = int(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.proxy.kill()
        cls.proxy.wait()
        control(ARGS.server, "/__control/reset", {})
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.wine.forget_product()
        ports = self.wine.use_product_server(ARGS.server)
        self.https = ports["https"]
        self.wine.reg_delete(SETTINGS_KEY)
        if os.path.exists(self.proxy_log):
            os.remove(self.proxy_log)

    def run_installer(self):
        log = self.wine.installer_log()
        if os.path.exists(log):
            os.remove(log)
        rc, _ = self.wine.run(self.exe, "--mode=2", "--disable-self-update=1", timeout=300)
        with open(log, encoding="utf-8", errors="replace") as f:
            return rc, f.read()

    def connects(self):
        return read_jsonl(self.proxy_log) if os.path.exists(self.proxy_log) else []

    def test_through_the_proxy_the_users_settings_name(self):
        # The service is known by a name only the proxy resolves.
        for name in ("ServiceHost", "ServiceTestHost"):
            self.wine.reg_set(ADMIN_SETTINGS_KEY, name, "REG_SZ", "%s:%d" % (SERVICE_NAME, self.https))
        self.wine.reg_set(SETTINGS_KEY, "DefaultConnectionSettings", "REG_BINARY",
                          connection_settings("127.0.0.1:%d" % self.proxy_port))
        rc, log = self.run_installer()
        self.assertEqual(rc, 0, log[-3000:])
        self.assertIn("proxy for https://%s: http://127.0.0.1:%d" % (SERVICE_NAME, self.proxy_port), log)
        # Every attempt went through the proxy: none failed first (a direct
        # try could not even resolve the name), no WinHTTP fallback.
        self.assertNotIn("retry update api, http code: 0", log)
        self.assertNotIn("winhttp", log.lower())
        connects = self.connects()
        self.assertTrue(connects and all(c["ok"] and c["connect"] == "%s:%d" % (SERVICE_NAME, self.https)
                                         for c in connects), connects)
        # Every request the server saw named the service by the name only the
        # proxy resolves (tunnels are reused, so there are fewer of them),
        # and the client archive came in several ranges.
        seen = [r for r in control(ARGS.server, "/__control/requests") if r["path"].startswith(("/files/", "/v3/"))]
        hosts = {dict(r["headers"]).get("Host") for r in seen}
        self.assertEqual(hosts, {"%s:%d" % (SERVICE_NAME, self.https)}, hosts)
        ranged = [r for r in seen if r["path"].startswith("/files/client.7z") and r.get("method") == "GET"
                  and r.get("verdict")]
        self.assertGreaterEqual(len({r["verdict"] for r in ranged}), 2, ranged)
        print("through the proxy: %d tunnels for %d requests, %d ranged" % (len(connects), len(seen), len(ranged)))

    def test_without_a_proxy_setting_the_run_goes_direct(self):
        rc, log = self.run_installer()
        self.assertEqual(rc, 0, log[-3000:])
        self.assertIn("proxy for https://localhost: direct", log)
        self.assertEqual(self.connects(), [])


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "setup", "peer", "make-release"))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
