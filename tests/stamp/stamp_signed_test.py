"""Stamping a signed installer: the configuration block goes inside the
certificate table so that the Authenticode signature still verifies
(osslsigncode), the installer's reader finds the block at the end of the
file, a second stamp replaces the first, and a changed byte breaks the
signature. The build's own installer carries the signature of the
publisher its self-update trusts. A throwaway test publisher (root and
code-signing leaf) is made with openssl for each run."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True)


class StampSigned(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zv_stamp_signed_")
        w = lambda name: os.path.join(cls.work, name)
        with open(w("leaf.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", w("root.key"), "-out",
            w("root.pem"), "-days", "30", "-subj", "/CN=Zentrova Test Root")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", w("leaf.key"), "-out", w("leaf.csr"),
            "-subj", "/CN=Zentrova Test Publisher")
        run("openssl", "x509", "-req", "-in", w("leaf.csr"), "-CA", w("root.pem"), "-CAkey", w("root.key"),
            "-CAcreateserial", "-out", w("leaf.pem"), "-days", "30", "-extfile", w("leaf.ext"))
        cls.signed = w("signed.exe")
        run("osslsigncode", "sign", "-certs", w("leaf.pem"), "-key", w("leaf.key"), "-h", "sha256",
            "-in", ARGS.exe, "-out", cls.signed)
        cls.root = w("root.pem")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def verify(self, path):
        return run("osslsigncode", "verify", "-CAfile", self.root, "-in", path, check=False)

    def stamp(self, source, target, text):
        return run(ARGS.stamp, "stamp", source, target, "--json", text, check=False)

    def test_signature_still_verifies_after_stamping_and_restamping(self):
        self.assertEqual(self.verify(self.signed).returncode, 0)
        once = os.path.join(self.work, "once.exe")
        twice = os.path.join(self.work, "twice.exe")
        self.assertEqual(self.stamp(self.signed, once, '{"channel_id":3101}').returncode, 0)
        r = self.verify(once)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Signature verification: ok", r.stdout)
        self.assertEqual(run(ARGS.stamp, "print", once).stdout, '{"channel_id":3101}\n')
        self.assertEqual(self.stamp(once, twice, '{"channel_id":42,"app_id":"com.example.game"}').returncode, 0)
        self.assertEqual(self.verify(twice).returncode, 0)
        self.assertEqual(run(ARGS.stamp, "print", twice).stdout, '{"channel_id":42,"app_id":"com.example.game"}\n')
        # Replaced, not stacked: the same size as one stamp of that text.
        direct = os.path.join(self.work, "direct.exe")
        self.stamp(self.signed, direct, '{"channel_id":42,"app_id":"com.example.game"}')
        with open(direct, "rb") as a, open(twice, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_the_build_signs_the_installer_with_its_publisher(self):
        r = run("osslsigncode", "verify", "-CAfile", ARGS.root, "-in", ARGS.exe, check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Signature verification: ok", r.stdout)
        # The signer is the certificate whose fingerprint the self-update trusts.
        extracted = os.path.join(self.work, "build_signature.pem")
        run("osslsigncode", "extract-signature", "-pem", "-in", ARGS.exe, "-out", extracted)
        certs = run("openssl", "pkcs7", "-in", extracted, "-print_certs").stdout
        leaf = os.path.join(self.work, "build_leaf.pem")
        with open(leaf, "w") as f:
            f.write(certs)
        fingerprint = run("openssl", "x509", "-in", leaf, "-noout", "-fingerprint", "-sha256").stdout
        self.assertEqual(fingerprint.split("=", 1)[1].strip().replace(":", "").lower(), ARGS.trusted.lower())

    def test_a_changed_byte_breaks_the_signature(self):
        stamped = os.path.join(self.work, "tampered.exe")
        self.stamp(self.signed, stamped, '{"channel_id":1}')
        with open(stamped, "r+b") as f:
            f.seek(0x2000)
            byte = f.read(1)
            f.seek(0x2000)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.assertNotEqual(self.verify(stamped).returncode, 0)

    def test_blocks_the_installer_would_not_take_are_refused(self):
        cases = (
            ("channel_id=3101", "refused: the block is not JSON"),
            ('{"channel_id":3101', "refused: the block is not JSON"),
            ("[3101]", "refused: the block must be a JSON object, but is array"),
            ('{"channel_id":"3101"}', "refused: [channel_id] type must be number, but is string"),
            ('{"app_id":7}', "refused: [app_id] type must be string, but is number"),
        )
        for text, reason in cases:
            target = os.path.join(self.work, "refused.exe")
            r = self.stamp(self.signed, target, text)
            self.assertEqual(r.returncode, 1, text)
            self.assertIn(reason, r.stderr, text)
            self.assertEqual(r.stdout, "", text)
            self.assertFalse(os.path.exists(target), text)

    def test_a_stamp_says_in_one_line_what_it_wrote_and_warns_of_unknown_members(self):
        target = os.path.join(self.work, "equals.exe")
        # --json=TEXT as --json TEXT.
        text = '{"channel_id":3101,"chanel":1}'
        r = run(ARGS.stamp, "stamp", self.signed, target, "--json=" + text, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "stamped %s (%d bytes): a block of %d bytes of JSON inside the certificate "
                         "table, after the signature\n" % (target, os.path.getsize(target), len(text)))
        self.assertEqual(r.stderr, 'config_stamp: warning: unknown member "chanel" (the installer ignores it)\n')
        self.assertEqual(run(ARGS.stamp, "print", target).stdout, '{"channel_id":3101,"chanel":1}\n')
        self.assertEqual(run(ARGS.stamp, "verify", target, check=False).returncode, 0)
        self.assertEqual(self.verify(target).returncode, 0, "the signature still verifies")

    def test_an_unstamped_file_has_no_configuration_block(self):
        for command in ("print", "verify"):
            r = run(ARGS.stamp, command, self.signed, check=False)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, "")
            self.assertEqual(r.stderr, "%s: no configuration block\n" % self.signed)

    def test_refused_input_leaves_no_output(self):
        for name, content in (("text.exe", b"MZ not really"), ("pe32.exe", None)):
            source = os.path.join(self.work, name)
            if content is None:  # the signed file with its optional header's magic changed to PE32
                with open(self.signed, "rb") as f:
                    data = bytearray(f.read())
                pe = int.from_bytes(data[0x3C:0x40], "little")
                data[pe + 24:pe + 26] = (0x10B).to_bytes(2, "little")
                content = bytes(data)
            with open(source, "wb") as f:
                f.write(content)
            target = source + ".out"
            r = self.stamp(source, target, "{}")
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.strip(), name)
            self.assertFalse(os.path.exists(target))
            with open(source, "rb") as f:
                self.assertEqual(f.read(), content)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--stamp", required=True)
    p.add_argument("--root", required=True, help="the root of the build's signing certificate")
    p.add_argument("--trusted", required=True, help="the publisher fingerprint the build trusts")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
