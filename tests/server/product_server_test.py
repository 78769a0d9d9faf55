"""The local product server itself: what later tests rely on it to do.
Starts its own instance on free loopback ports."""
import hashlib
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "tools", "product_server.py")
KEY = "0123456789abcdef0123456789abcdef"


def signed_headers(body, key=KEY, skew_ms=0):
    ts = str(int(time.time() * 1000) + skew_ms)
    seconds = int(ts) // 1000
    state = (seconds * 214013 + 2531011) & 0xFFFFFFFF
    nonce = str(((state >> 16) & 0x7FFF) % 900000 + 100000)
    guid = "5d41402abc4b2a76b9719d911017c592"
    return [("Content-Type", "application/json"), ("Zor-Access-Businessid", "zntv"), ("Zor-Access-Guid", guid),
            ("Zor-Access-Nonce", nonce), ("Zor-Access-Requestid", guid + "-" + ts),
            ("Zor-Access-Signature", hashlib.md5(body + ts.encode() + key.encode() + nonce.encode()).hexdigest()),
            ("Zor-Access-Timestamp", ts)]


class ProductServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.mkdtemp(prefix="zv_server_")
        cls.proc = subprocess.Popen([sys.executable, SERVER, "--state", cls.state, "--key", KEY, "--test-release"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = cls.proc.stdout.readline().decode()
        assert line.startswith("ready"), line
        with open(os.path.join(cls.state, "ports.json")) as f:
            cls.ports = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=10)
        cls.proc.stdout.close()

    def request(self, method, path, body=None, headers=(), tls=False):
        if tls:
            context = ssl.create_default_context(cafile=self.ports["ca"])
            conn = http.client.HTTPSConnection("localhost", self.ports["https"], context=context, timeout=10)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", self.ports["http"], timeout=10)
        conn.putrequest(method, path)
        for k, v in headers:
            conn.putheader(k, v)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, dict(r.getheaders()), data

    def test_signed_requests_are_checked(self):
        body = b'{"scene":2}'
        status, _, data = self.request("POST", "/v3/zntv_client_update", body, signed_headers(body), tls=True)
        self.assertEqual(status, 200)
        answer = json.loads(data)
        self.assertEqual(answer["code"], 0)
        engine = answer["data"]["components"][0]
        status, _, file_data = self.request("GET", "/files/engine.7z")
        self.assertEqual((engine["size"], engine["md5"]), (len(file_data), hashlib.md5(file_data).hexdigest()))
        bad = [
            ("wrong key", signed_headers(body, key="f" * 32)),
            ("old timestamp", signed_headers(body, skew_ms=-10 * 60 * 1000)),
            ("reordered", list(reversed(signed_headers(body)))),
            ("missing guid", [h for h in signed_headers(body) if h[0] != "Zor-Access-Guid"]),
        ]
        for name, headers in bad:
            with self.subTest(name):
                status, _, _ = self.request("POST", "/v3/zntv_client_update", body, headers)
                self.assertEqual(status, 401)

    def test_ranges_and_head(self):
        _, _, whole = self.request("GET", "/files/store.7z")
        cases = [("bytes=0-99", 206, whole[:100]), ("bytes=69990-", 206, whole[69990:]),
                 ("bytes=-10", 206, whole[-10:]), ("bytes=69999-80000", 206, whole[69999:]),
                 ("bytes=70000-", 416, b""), ("bytes=5-2", 416, b""), ("items=1-2", 416, b"")]
        for header, status, expected in cases:
            with self.subTest(header):
                got_status, headers, data = self.request("GET", "/files/store.7z", headers=[("Range", header)])
                self.assertEqual(got_status, status)
                if status == 206:
                    self.assertEqual(data, expected)
                    self.assertTrue(headers["Content-Range"].endswith("/70000"))
        status, headers, data = self.request("HEAD", "/files/store.7z")
        self.assertEqual((status, headers["Content-Length"], data), (200, "70000", b""))
        self.assertEqual(self.request("GET", "/files/nothing.7z")[0], 404)

    def test_faults_and_record(self):
        body = b"{}"
        self.request("POST", "/__control/reset", b"{}")
        self.request("POST", "/__control/fault", json.dumps({"path": "/v3/zntv_client_update",
                                                             "mode": "status:503", "count": 2}).encode())
        statuses = [self.request("POST", "/v3/zntv_client_update", body, signed_headers(body))[0] for _ in range(3)]
        self.assertEqual(statuses, [503, 503, 200])
        for mode, check in [("empty", lambda d: d == b""), ("badjson", lambda d: d == b"{not json"),
                            ("code:7", lambda d: json.loads(d)["code"] == 7),
                            ("nomd5", lambda d: "md5" not in json.loads(d)["data"]["components"][0])]:
            with self.subTest(mode):
                self.request("POST", "/__control/fault", json.dumps({"path": "/v3/zntv_client_update",
                                                                     "mode": mode}).encode())
                self.assertTrue(check(self.request("POST", "/v3/zntv_client_update", body, signed_headers(body))[2]))
        _, _, recorded = self.request("GET", "/__control/requests")
        self.assertEqual(len([r for r in json.loads(recorded) if r["path"] == "/v3/zntv_client_update"]), 7)

    def test_an_unknown_fault_is_refused(self):
        for path, mode in (("/v3/zntv_client_update", "stauts:503"), ("/v3/zntv_client_update", "slow:soon"),
                           ("/files/client.7z#rate", "fast"), ("/files/client.7z", 7)):
            with self.subTest(mode):
                status, _, data = self.request("POST", "/__control/fault",
                                               json.dumps({"path": path, "mode": mode}).encode())
                self.assertEqual(status, 400)
                self.assertIn("status:N", json.loads(data)["modes"])
                self.assertTrue(json.loads(data)["error"])
        status, _, data = self.request("POST", "/__control/fault", json.dumps(
            {"path": "/v3/zntv_client_update", "mode": "stauts:503"}).encode())
        self.assertEqual(json.loads(data)["error"], 'unknown fault mode "stauts:503"')
        # Nothing was armed: the next request is answered.
        body = b"{}"
        self.assertEqual(self.request("POST", "/v3/zntv_client_update", body, signed_headers(body))[0], 200)

    def test_a_port_with_a_certificate_for_another_name(self):
        context = ssl.create_default_context(cafile=self.ports["ca"])
        conn = http.client.HTTPSConnection("localhost", self.ports["https_other_name"], context=context, timeout=10)
        with self.assertRaises(ssl.SSLCertVerificationError) as caught:
            conn.request("GET", "/files/client.7z")
        self.assertIn("localhost", str(caught.exception))
        conn.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
