#!/usr/bin/env python3
"""The local product server: plays the product's configuration service, its
log collection and its component download servers on loopback, for the
end-to-end tests and `make demo`.

  product_server.py --state DIR [--release DIR] [--key KEY]
                    [--http-port N] [--https-port N]

Serves over HTTP and HTTPS (a certificate from a test certificate authority it
creates in DIR: ca.pem, server.pem, server.key), and over HTTPS once more
with a certificate of the same authority for another name (other.pem). On
start it writes DIR/ports.json {"http": N, "https": N, "https_other_name": N, "other_ca": PEM,
"ca": PATH} and prints "ready http=N https=N".

Configuration-service paths (POST, signed): /v3/zntv_client_update,
/v3/zntv_get_downloader_policy, /v3/zntv_recall, /v3/zntv_get_app_detail.
Every signed request is checked as the real service does: the seven signed
headers present and in their order, the timestamp within five minutes, the
nonce in range and the signature MD5(body + timestamp + key + nonce); a bad
one gets 401. Log upload: POST /upload/callback_log?remote_path=P (multipart;
the part "file" is kept as DIR/uploads/P with "/" written "_"). Components: GET or HEAD
/files/NAME from the release directory, with single byte ranges (206, 416).

The release directory holds release.json ({"version", "exp_id"?,
"components": [{"name", "type", "version", "file"}]}) and the files; sizes
and MD5s are computed from the files.

Control (plain HTTP, for tests): POST /__control/fault {"path", "mode",
"count"} arms a fault for the next `count` requests to `path` (modes:
"status:N", "empty", "badjson", "code:N", "nocomponents", "nomd5",
"notobject", "latin1", "drop", "slow:SECONDS"); an unknown mode is refused
with 400 and the list of modes; GET /files/NAME?nolength
sends the file without a Content-Length; ?rate=N paces it at N bytes per second;
?delay=S waits S seconds before any answer (HEAD too).
Faults for files (path "/files/NAME"): path "/files/NAME#rate" with mode
"N" paces the next GETs at N bytes per second; "garble" (last byte flipped);
"rangeerror" (503 to requests with a Range header, others served);
"norange" (Range ignored, whole file
with 200), "drop:N" and "reset:N" (connection closed, FIN or RST, after N bytes
of the body), "errorbody:N" (a request for a range from byte 0 waits 1 s, then
gets 503 with N bytes of text), "wrongrange" (a request for a range from byte 0
gets the range one byte later, same length, as a 206 saying so), "silent"
(nothing answered for 20 s, then the connection closes), "redirecthttp" (HEAD
and GET: 302 to the same file on the plain HTTP port). Files carry an ETag (from
their contents) and Last-Modified; a ranged GET whose If-Range no longer
matches gets the whole current file with 200. GET /__control/requests returns what
the server received; POST /__control/reset clears both; POST
/__control/release {"dir": DIR} serves another release directory from then
on ({"dir": null}: the one it started with). POST /__control/policy {"answer":
OBJECT or null, "files": {NAME: PATH}} sets what the downloader-policy path
answers (null: "SUCCESS" with need_update 0; "{base}" in the answer becomes
the server's own scheme and host) and serves each PATH at GET /installer/NAME
(fault "status:N" on "/installer/NAME"). The recall path answers the
feedback group 700100200 (faults "noqueue", "badcontent"); the app-detail
path describes whatever package is asked about as "Demo Game" with the icon
GET /assets/app_icon.png (faults "noapp", "apptype3"; "status:N" on the icon).
Standard library only, plus the openssl command for the certificates.
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time

SIGNED_ORDER = ["Content-Type", "Zor-Access-Businessid", "Zor-Access-Guid", "Zor-Access-Nonce",
                "Zor-Access-Requestid", "Zor-Access-Signature", "Zor-Access-Timestamp"]
CONFIG_PATHS = ["/v3/zntv_client_update", "/v3/zntv_get_downloader_policy", "/v3/zntv_recall",
                "/v3/zntv_get_app_detail"]
TIMESTAMP_WINDOW_MS = 5 * 60 * 1000
FEEDBACK_GROUP = (700100200, "https://kx.zentrova.corvell.com/group/700100200")
DEFAULT_POLICY = {"msg": "SUCCESS", "data": {"need_update": 0, "policy_id": 0, "supply_id": 0, "download_url": ""}}


class State:
    def __init__(self, args):
        self.args = args
        self.started_release = args.release  # what /__control/release {"dir": null} goes back to
        self.lock = threading.Lock()
        self.faults = {}      # path -> [mode, remaining count]
        self.requests = []    # what arrived, in order
        self.http_port = 0    # for redirects to plain HTTP
        self.policy = None    # the downloader policy's answer; None: no update
        self.installers = {}  # NAME -> file served at /installer/NAME

    def take_fault(self, path):
        with self.lock:
            fault = self.faults.get(path)
            if not fault or fault[1] == 0:
                return None
            fault[1] -= 1
            return fault[0]

    def rearm(self, path):
        """Gives back the use of a fault taken by a request it is not for."""
        with self.lock:
            self.faults[path][1] += 1

    def record(self, entry):
        entry["time"] = time.time()  # when it arrived (the start-up benchmark reads it)
        with self.lock:
            self.requests.append(entry)
        print("received %s %s %s" % (entry["method"], entry["path"], entry.get("verdict", "")), flush=True)


def app_icon_png(size=64):
    """A small opaque PNG (a green disc on white), made here so the server
    needs no image files."""
    import struct
    import zlib
    rows = []
    centre = (size - 1) / 2
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            inside = (x - centre) ** 2 + (y - centre) ** 2 <= (size * 0.42) ** 2
            row += bytes((46, 160, 90, 255) if inside else (255, 255, 255, 255))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows)))
            + chunk(b"IEND", b""))


def make_certificates(state_dir):
    """A test CA, a server certificate for localhost, 127.0.0.1 and
    service.zentrova.test (a name no resolver knows: the proxy tests reach it
    only through their proxy), and one from the same CA that names only
    other.zentrova.test (served on the "https_other_name" port: a peer whose
    certificate does not match the host asked for). Also a second CA that
    signs nothing ("other_ca" in ports.json): a client that trusts only it
    must refuse every peer here."""
    ca_key, ca = os.path.join(state_dir, "ca.key"), os.path.join(state_dir, "ca.pem")
    other_ca_key, other_ca = os.path.join(state_dir, "other_ca.key"), os.path.join(state_dir, "other_ca.pem")
    key, cert = os.path.join(state_dir, "server.key"), os.path.join(state_dir, "server.pem")
    other_key, other = os.path.join(state_dir, "other.key"), os.path.join(state_dir, "other.pem")
    if all(os.path.exists(p) for p in (ca, key, cert, other_key, other, other_ca)):
        return ca, (cert, key), (other, other_key), other_ca
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    for authority_key, authority, name in ((ca_key, ca, "Zentrova Test CA"), (other_ca_key, other_ca, "Another CA")):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", authority_key, "-out", authority, "-days",
            "30", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for leaf_key, leaf, names in ((key, cert, "DNS:localhost,DNS:service.zentrova.test,IP:127.0.0.1"),
                                  (other_key, other, "DNS:other.zentrova.test")):
        csr = leaf + ".csr"
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", leaf_key, "-out", csr,
            "-subj", "/CN=" + names.split(",")[0][4:])
        ext = leaf + ".ext"
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" % names)
        run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", leaf,
            "-days", "30", "-extfile", ext)
    return ca, (cert, key), (other, other_key), other_ca


# Fault modes by name, and those that take a value after a colon (with the
# value's type); a path ending "#rate" takes a number of bytes per second.
FAULTS = {"empty", "badjson", "notobject", "latin1", "drop", "nocomponents", "nomd5", "badcontent", "noqueue",
          "noapp", "apptype3", "garble", "rangeerror", "norange", "wrongrange", "silent", "redirecthttp"}
VALUED_FAULTS = {"status": int, "code": int, "slow": float, "drop": int, "reset": int, "errorbody": int}


def fault_error(path, mode):
    """None when `mode` is a fault this server plays, else why not."""
    if not isinstance(path, str) or not path.startswith("/"):
        return "the fault's path must be a path, \"/...\""
    if not isinstance(mode, str):
        return "the fault's mode must be a string"
    if path.endswith("#rate"):
        return None if mode.isdigit() and int(mode) > 0 else "a #rate fault's mode is bytes per second"
    if mode in FAULTS:
        return None
    name, colon, value = mode.partition(":")
    if colon and name in VALUED_FAULTS:
        try:
            VALUED_FAULTS[name](value)
            return None
        except ValueError:
            return "the fault %s takes a number: %s:N" % (name, name)
    return "unknown fault mode %s" % json.dumps(mode)


def check_signature(headers, body, key):
    """None when the signed headers verify, else the reason."""
    names = [name for name, _ in headers.items()]
    positions = []
    for wanted in SIGNED_ORDER:
        found = [i for i, n in enumerate(names) if n.lower() == wanted.lower()]
        if not found:
            return "missing header " + wanted
        positions.append(found[0])
    if positions != sorted(positions):
        return "signed headers out of order"
    value = lambda n: headers.get(n, "")
    if value("Zor-Access-Businessid") != "zntv" or value("Content-Type") != "application/json":
        return "wrong business id or content type"
    timestamp, nonce = value("Zor-Access-Timestamp"), value("Zor-Access-Nonce")
    if not timestamp.isdigit() or not nonce.isdigit():
        return "malformed timestamp or nonce"
    if abs(int(timestamp) - int(time.time() * 1000)) > TIMESTAMP_WINDOW_MS:
        return "timestamp outside the window"
    if not 100000 <= int(nonce) <= 999999:
        return "nonce out of range"
    guid = value("Zor-Access-Guid")
    if value("Zor-Access-Requestid") != guid + "-" + timestamp:
        return "request id does not match"
    expected = hashlib.md5(body + timestamp.encode() + key.encode() + nonce.encode()).hexdigest()
    if value("Zor-Access-Signature") != expected:
        return "bad signature"
    return None


def release_info(args, base_url):
    with open(os.path.join(args.release, "release.json")) as f:
        release = json.load(f)
    components = []
    for c in release["components"]:
        path = os.path.join(args.release, c["file"])
        with open(path, "rb") as f:
            data = f.read()
        components.append({"name": c["name"], "type": c["type"], "version": c["version"], "size": len(data),
                           "md5": hashlib.md5(data).hexdigest(), "url": base_url + "/files/" + c["file"]})
    info = {"version": release["version"], "components": components}
    if "exp_id" in release:
        info["exp_id"] = release["exp_id"]
    return info


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZentrovaProductServer/1"

    def log_message(self, fmt, *a):  # the record() line says enough
        pass

    @property
    def state(self):
        return self.server.state

    def send(self, code, body=b"", content_type="application/json", extra=(), rate=0):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command == "HEAD":
            return
        entry = getattr(self, "entry", None) or {}
        if rate <= 0:
            self.wfile.write(body)
            entry["sent"] = len(body)
            return
        # Paced: 4 KiB pieces at `rate` bytes per second; a client that goes
        # away simply ends the transfer.
        try:
            for at in range(0, len(body), 4096):
                self.wfile.write(body[at:at + 4096])
                self.wfile.flush()
                entry["sent"] = min(at + 4096, len(body))
                time.sleep(min(4096, len(body) - at) / rate)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_POST(self):
        self.entry = None  # a file request earlier on this connection counts its own bytes
        body = self.read_body()
        path = self.path.split("?", 1)[0]
        if path.startswith("/__control/"):
            return self.control(path, body)
        entry = {"method": "POST", "path": self.path, "headers": list(self.headers.items()),
                 "body": body.decode("utf-8", "replace"), "tls": isinstance(self.connection, ssl.SSLSocket)}
        if path in CONFIG_PATHS:
            reason = check_signature(self.headers, body, self.state.args.key)
            entry["verdict"] = reason or "signature ok"
            self.state.record(entry)
            if reason:
                return self.send(401, json.dumps({"code": 401, "msg": reason}).encode())
            return self.config_answer(path, body)
        if path == "/upload/callback_log":
            entry["verdict"] = "upload %d bytes" % len(body)
            entry["stored"] = self.store_upload(body)
            self.state.record(entry)
            return self.send(200, b'{"code":0}')
        entry["verdict"] = "unknown path"
        self.state.record(entry)
        self.send(404, b'{"code":404}')

    def store_upload(self, body):
        """Keeps the multipart part "file" as uploads/<remote_path with / as _>;
        returns that file's path, or None when the body has no such part."""
        import urllib.parse
        m = re.search(r'boundary="?([^";]+)"?', self.headers.get("Content-Type", ""))
        if not m:
            return None
        boundary = b"--" + m.group(1).encode()
        for part in body.split(boundary):
            head, _, data = part.partition(b"\r\n\r\n")
            if b'name="file"' in head:
                remote = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("remote_path", ["upload"])[0]
                name = re.sub(r"[^A-Za-z0-9._-]", "_", remote)
                folder = os.path.join(self.state.args.state, "uploads")
                os.makedirs(folder, exist_ok=True)
                target = os.path.join(folder, name)
                with open(target, "wb") as f:
                    f.write(data[:-2] if data.endswith(b"\r\n") else data)
                return target
        return None

    def config_answer(self, path, body=b""):
        fault = self.state.take_fault(path)
        if fault == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if fault and fault.startswith("slow:"):
            time.sleep(float(fault[5:]))
        if fault and fault.startswith("status:"):
            return self.send(int(fault[7:]), b'{"code":-1}')
        if fault == "empty":
            return self.send(200, b"")
        if fault == "badjson":
            return self.send(200, b"{not json")
        if fault == "notobject":
            return self.send(200, b"[1,2,3]")
        if fault == "latin1":
            return self.send(200, '{"code":0,"text":"caf\u00e9"}'.encode("latin-1"),
                             "application/json; charset=iso-8859-1")
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        # Component URLs name the server as the client did: Wine's WinHTTP
        # matches a certificate's DNS names only, never its IP addresses.
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_address[1]
        if path == "/v3/zntv_client_update":
            data = release_info(self.state.args, "%s://%s" % (scheme, host))
            if fault == "nocomponents":
                data["components"] = []
            if fault == "nomd5":
                for c in data["components"]:
                    del c["md5"]
            code = int(fault[5:]) if fault and fault.startswith("code:") else 0
            return self.send(200, json.dumps({"code": code, "data": data}).encode())
        if path == "/v3/zntv_get_downloader_policy":
            answer = self.state.policy or DEFAULT_POLICY
            text = json.dumps(answer).replace("{base}", "%s://%s" % (scheme, host))
            return self.send(200, text.encode())
        base = "%s://%s" % (scheme, host)
        if path == "/v3/zntv_recall":
            content = json.dumps([{"kx_number": FEEDBACK_GROUP[0], "kx_group_link": FEEDBACK_GROUP[1]}])
            if fault == "badcontent":
                content = "{not json"
            answer = {"queue": [{"items": [{"fieldS": {"content": content}}]}]}
            if fault == "noqueue":
                answer = {"code": 0}
            return self.send(200, json.dumps(answer).encode())
        # App details: whatever package is asked about, a demo app with an
        # icon this server serves.
        try:
            pkg = json.loads(body or b"{}").get("pkg_name", "")
        except ValueError:
            pkg = ""
        apps = {} if fault == "noapp" else {pkg: {
            "pkg_name": pkg, "app_name": "Demo Game", "icon": base + "/assets/app_icon.png",
            "downloader_icon": base + "/assets/app_icon.png", "game_type": 3 if fault == "apptype3" else 1,
            "developer": "Corvell Games"}}
        return self.send(200, json.dumps({"code": 0, "data": {"apps": apps}}).encode())

    def control(self, path, body):
        if path == "/__control/fault":
            armed = json.loads(body or b"{}")
            error = fault_error(armed.get("path"), armed.get("mode"))
            if error:
                return self.send(400, json.dumps({"error": error, "modes": sorted(FAULTS) + sorted(
                    name + ":N" for name in VALUED_FAULTS)}).encode())
            with self.state.lock:
                self.state.faults[armed["path"]] = [armed["mode"], int(armed.get("count", 1))]
            return self.send(200, b"{}")
        if path == "/__control/reset":
            with self.state.lock:
                self.state.faults.clear()
                self.state.requests.clear()
                self.state.policy = None
                self.state.installers = {}
            return self.send(200, b"{}")
        if path == "/__control/policy":
            asked = json.loads(body or b"{}")
            files = asked.get("files") or {}
            missing = [f for f in files.values() if not os.path.isfile(f)]
            if missing:
                return self.send(400, json.dumps({"error": "no such file", "files": missing}).encode())
            with self.state.lock:
                self.state.policy = asked.get("answer")
                self.state.installers = dict(files)
            return self.send(200, b"{}")
        if path == "/__control/release":
            asked = json.loads(body or b"{}")
            wanted = asked.get("dir")
            if wanted is not None and not os.path.isfile(os.path.join(wanted, "release.json")):
                return self.send(400, b'{"error":"no release.json there"}')
            self.state.args.release = wanted if wanted is not None else self.state.started_release
            return self.send(200, b"{}")
        self.send(404)

    def do_GET(self):
        if self.path == "/__control/requests":
            with self.state.lock:
                return self.send(200, json.dumps(self.state.requests).encode())
        if self.path.startswith("/installer/"):
            return self.serve_installer()
        if self.path.split("?")[0] == "/assets/app_icon.png":
            self.entry = {"method": "GET", "path": self.path, "headers": list(self.headers.items()), "verdict": ""}
            self.state.record(self.entry)
            fault = self.state.take_fault("/assets/app_icon.png")
            if fault and fault.startswith("status:"):
                return self.send(int(fault[7:]), b'{"code":-1}')
            return self.send(200, app_icon_png(), "image/png")
        self.serve_file()

    def serve_installer(self):
        name = self.path[len("/installer/"):].split("?", 1)[0]
        self.entry = {"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                      "verdict": "", "sent": 0}
        self.state.record(self.entry)
        with self.state.lock:
            file = self.state.installers.get(name)
        fault = self.state.take_fault("/installer/" + name)
        if file is None:
            return self.send(404, b'{"code":404}')
        if fault and fault.startswith("status:"):
            return self.send(int(fault[7:]), b'{"code":-1}')
        with open(file, "rb") as f:
            data = f.read()
        self.send(200, data, "application/octet-stream")

    def do_HEAD(self):
        self.serve_file()

    def serve_file(self):
        # "sent" counts the body bytes written to the socket as they go, so a
        # test can tell what a client fetched before it was killed.
        self.entry = {"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                      "verdict": self.headers.get("Range", ""), "sent": 0}
        self.state.record(self.entry)
        if not self.path.startswith("/files/") or self.state.args.release is None:
            return self.send(404)
        name = os.path.basename(self.path[len("/files/"):].split("?", 1)[0])
        m = re.search(r"[?&]rate=(\d+)", self.path)
        rate = int(m.group(1)) if m else 0
        if self.command == "GET":
            paced = self.state.take_fault("/files/" + os.path.basename(self.path[len("/files/"):].split("?", 1)[0]) + "#rate")
            if paced:
                rate = int(paced)
        m = re.search(r"[?&]delay=([\d.]+)", self.path)
        if m:
            time.sleep(float(m.group(1)))
        path = os.path.join(self.state.args.release, name)
        if not name or not os.path.isfile(path):
            return self.send(404)
        with open(path, "rb") as f:
            data = f.read()
        etag = '"%s"' % hashlib.md5(data).hexdigest()[:16]
        modified = self.date_time_string(int(os.path.getmtime(path)))
        md5 = [("Accept-Ranges", "bytes"), ("ETag", etag), ("Last-Modified", modified)]
        if re.search(r"[?&]novalidator=1", self.path):
            # A server that names no version of its files: a change shows
            # only in the lengths it gives.
            md5 = [("Accept-Ranges", "bytes")]
            etag = modified = None
        fault = self.state.take_fault("/files/" + name)
        if fault == "redirecthttp":
            target = "http://localhost:%d/files/%s" % (self.state.http_port, name)
            return self.send(302, b"", "text/plain", [("Location", target)])
        if self.command != "GET" and fault is not None:
            # Other faults are for GETs only: the HEAD leaves them armed.
            self.state.rearm("/files/" + name)
            fault = None
        range_header = None if fault == "norange" else self.headers.get("Range")
        if range_header and etag and self.headers.get("If-Range") not in (None, etag, modified):
            range_header = None  # the file changed: the whole current one
        range_start = _range_of(range_header, len(data))[0] if range_header else None
        if fault and (fault.startswith("errorbody:") or fault == "wrongrange") and range_start != 0:
            self.state.rearm("/files/" + name)  # for the request of the range from byte 0
            fault = None
        if fault == "silent":
            time.sleep(20)
            self.close_connection = True
            return
        if fault and fault.startswith("errorbody:"):
            time.sleep(1)
            return self.send(503, b"x" * int(fault.split(":")[1]), "text/plain")
        if fault == "wrongrange":
            start, end = _range_of(range_header, len(data))
            start, end = start + 1, min(end + 1, len(data) - 1)
            return self.send(206, data[start:end + 1], "application/octet-stream",
                             md5 + [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))])
        if fault == "rangeerror" and self.headers.get("Range"):
            return self.send(503, b"")
        if fault == "garble":
            # Last byte flipped: the file no longer matches its advertised MD5.
            data = data[:-1] + bytes([data[-1] ^ 1])
        if fault and (fault.startswith("drop:") or fault.startswith("reset:")):
            return self.cut_short(data, range_header, int(fault.split(":")[1]), fault.startswith("reset:"))
        if range_header:
            m = re.fullmatch(r"bytes=(\d*)-(\d*)", range_header.strip())
            if not m or (not m.group(1) and not m.group(2)):
                return self.send(416, extra=[("Content-Range", "bytes */%d" % len(data))])
            if m.group(1):
                start = int(m.group(1))
                end = int(m.group(2)) if m.group(2) else len(data) - 1
            else:
                start, end = max(0, len(data) - int(m.group(2))), len(data) - 1
            end = min(end, len(data) - 1)
            if start >= len(data) or start > end:
                return self.send(416, extra=[("Content-Range", "bytes */%d" % len(data))])
            return self.send(206, data[start:end + 1], "application/octet-stream",
                             md5 + [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))], rate)
        if self.path.endswith("?nolength"):
            # No Content-Length: the body ends when the connection closes.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            if self.command != "HEAD":
                self.wfile.write(data)
            return
        self.send(200, data, "application/octet-stream", md5, rate)


def make_test_release(folder):
    """Two small components with fixed pseudo-random contents."""
    os.makedirs(folder, exist_ok=True)
    components = []
    for name, kind, size in (("engine", 2, 300000), ("store", 3, 70000)):
        data = hashlib.sha256(name.encode()).digest() * (size // 32 + 1)
        with open(os.path.join(folder, name + ".7z"), "wb") as f:
            f.write(data[:size])
        components.append({"name": name, "type": kind, "version": "5.3.0.0", "file": name + ".7z"})
    with open(os.path.join(folder, "release.json"), "w") as f:
        json.dump({"version": "5.3.0.0", "exp_id": "exp-local", "components": components}, f)
    open(os.path.join(folder, "empty.bin"), "wb").close()  # served, but not a component
    return folder


def _range_of(header, size):
    m = re.fullmatch(r"bytes=(\d+)-(\d*)", (header or "").strip())
    if not m:
        return 0, size - 1
    return int(m.group(1)), min(int(m.group(2)) if m.group(2) else size - 1, size - 1)


def cut_short(self, data, range_header, count, reset):
    """Announces the whole answer, sends `count` bytes of it, then closes the
    connection: gracefully (FIN) or with a reset (RST)."""
    start, end = _range_of(range_header, len(data))
    body = data[start:end + 1]
    self.send_response(206 if range_header else 200)
    self.send_header("Content-Type", "application/octet-stream")
    self.send_header("Content-Length", str(len(body)))
    if range_header:
        self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
    self.end_headers()
    self.wfile.write(body[:count])
    self.wfile.flush()
    self.close_connection = True
    if reset:
        import struct
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    self.connection.close()


Handler.cut_short = cut_short


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True, help="folder for certificates and ports.json")
    parser.add_argument("--release", help="release directory (release.json and the files)")
    parser.add_argument("--key", required=True, help="the shared request-signing key")
    parser.add_argument("--test-release", action="store_true",
                        help="without --release: serve a small release made in STATE/release")
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(args.state, exist_ok=True)
    if args.release is None and args.test_release:
        args.release = make_test_release(os.path.join(args.state, "release"))
    state = State(args)
    ca, own, other, other_ca = make_certificates(args.state)

    plain = Server(("127.0.0.1", args.http_port), Handler)
    secure = Server(("127.0.0.1", args.https_port), Handler)
    other_name = Server(("127.0.0.1", 0), Handler)
    for server, (cert, key) in ((secure, own), (other_name, other)):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    for s in (plain, secure, other_name):
        s.state = state
        threading.Thread(target=s.serve_forever, daemon=True).start()
    state.http_port = plain.server_address[1]
    ports = {"http": plain.server_address[1], "https": secure.server_address[1],
             "https_other_name": other_name.server_address[1], "ca": ca, "other_ca": other_ca}
    with open(os.path.join(args.state, "ports.json"), "w") as f:
        json.dump(ports, f)
    print("ready http=%d https=%d" % (ports["http"], ports["https"]), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
