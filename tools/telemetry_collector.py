#!/usr/bin/env python3
"""A local telemetry collection server, for tests and the demo.

It speaks the collector's wire format as the installer's telemetry client
sends it, one event per TCP connection:
  frame  = u16 big-endian total length | socket package | CR LF
  socket = tag 0 map (protocol fields, "vex_key": the RSA-enciphered session
           key, Base64) | tag 1 byte string body
  body   = AES-128-CBC (key = iv = session key, PKCS#7) of gzip(request package)
It holds the private key of the build's test key pair, deciphers the session
key, deciphers and inflates the body, decodes the tag encoding, records every
event as one JSON line and answers with a response package (result 0).

usage: telemetry_collector.py --state DIR --key PRIVATE.pem [--port N]
  DIR/ports.json   {"port": N} once listening ("ready port=N" on stdout)
  DIR/events.jsonl one line per event received: {"app_key", "event_code",
                   "params" (values as they travel, escaped), "event_time",
                   "answer", "delivered", "received_ms"}
  DIR/fault.json   read at every connection: {"mode": M, "count": N}; the mode
                   applies to the next N connections (count absent: until the
                   file changes). Modes: "refuse" (the port is closed while
                   armed), "close-mid" (the connection is reset after three
                   bytes of the frame), "result-1" (the answer's result is -1),
                   "empty" (no answer), "malformed" (an answer that is not a
                   package), "slow" (the answer comes after "seconds", 5 by
                   default).
"""
import argparse
import gzip
import json
import os
import select
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# ---- the tag-typed encoding ------------------------------------------------


class DecodeError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise DecodeError("input ends at byte %d" % self.pos)
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def head(self):
        b = self.take(1)[0]
        tag, typ = b >> 4, b & 0x0F
        if tag == 15:
            tag = self.take(1)[0]
        return tag, typ

    def value(self, depth=0):
        tag, typ = self.head()
        return tag, self.body(typ, depth)

    def body(self, typ, depth):
        if depth > 16:
            raise DecodeError("nesting too deep")
        if typ == 12:
            return 0
        if typ in (0, 1, 2, 3):
            size = (1, 2, 4, 8)[typ]
            return int.from_bytes(self.take(size), "big", signed=True)
        if typ in (6, 7):
            n = self.take(1)[0] if typ == 6 else struct.unpack(">I", self.take(4))[0]
            return self.take(n)
        if typ == 13:
            _, element = self.head()
            if element != 0:
                raise DecodeError("byte string of other elements")
            _, n = self.value(depth + 1)
            return self.take(n)
        if typ == 8:
            _, n = self.value(depth + 1)
            if n < 0 or n > len(self.data) - self.pos:
                raise DecodeError("a count larger than the bytes left")
            return [(self.value(depth + 1)[1], self.value(depth + 1)[1]) for _ in range(n)]
        if typ == 9:
            _, n = self.value(depth + 1)
            if n < 0 or n > len(self.data) - self.pos:
                raise DecodeError("a count larger than the bytes left")
            return [self.value(depth + 1)[1] for _ in range(n)]
        if typ == 10:
            fields = {}
            while True:
                tag, t = self.head()
                if t == 11:
                    return fields
                fields[tag] = self.body(t, depth + 1)
        raise DecodeError("unknown type %d" % typ)


def decode_fields(data):
    r = Reader(data)
    fields = {}
    while r.pos < len(data):
        tag, v = r.value()
        fields[tag] = v
    return fields


class Writer:
    def __init__(self):
        self.out = bytearray()

    def head(self, tag, typ):
        if tag <= 14:
            self.out.append((tag << 4) | typ)
        else:
            self.out += bytes([0xF0 | typ, tag])

    def int(self, tag, v):
        if v == 0:
            self.head(tag, 12)
        elif -128 <= v <= 127:
            self.head(tag, 0)
            self.out += v.to_bytes(1, "big", signed=True)
        elif -32768 <= v <= 32767:
            self.head(tag, 1)
            self.out += v.to_bytes(2, "big", signed=True)
        elif -2**31 <= v < 2**31:
            self.head(tag, 2)
            self.out += v.to_bytes(4, "big", signed=True)
        else:
            self.head(tag, 3)
            self.out += v.to_bytes(8, "big", signed=True)

    def text(self, tag, s):
        b = s.encode() if isinstance(s, str) else s
        if len(b) < 256:
            self.head(tag, 6)
            self.out.append(len(b))
        else:
            self.head(tag, 7)
            self.out += struct.pack(">I", len(b))
        self.out += b

    def bytes_(self, tag, b):
        self.head(tag, 13)
        self.head(0, 0)
        self.int(0, len(b))
        self.out += b

    def map(self, tag, entries, values_as_bytes=False):
        self.head(tag, 8)
        self.int(0, len(entries))
        for k, v in sorted(entries.items()):
            self.text(0, k)
            if values_as_bytes:
                self.bytes_(1, v)
            else:
                self.text(1, v)


# ---- the ciphers -------------------------------------------------------------


def aes(data, key, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(key))
    if encrypt:
        padder = sym_padding.PKCS7(128).padder()
        data = padder.update(data) + padder.finalize()
        e = cipher.encryptor()
        return e.update(data) + e.finalize()
    d = cipher.decryptor()
    plain = d.update(data) + d.finalize()
    unpadder = sym_padding.PKCS7(128).unpadder()
    return unpadder.update(plain) + unpadder.finalize()


def answer(key, result):
    rp = Writer()
    rp.int(0, result)
    rp.text(1, "ok" if result != -1 else "failed")
    rp.int(2, 0)
    buffer = Writer()
    buffer.map(0, {"rsp": bytes(rp.out)}, values_as_bytes=True)
    env = Writer()
    env.int(1, 3)
    env.int(2, 0)
    env.int(3, 0)
    env.int(4, 1)
    env.text(5, "")
    env.text(6, "")
    env.bytes_(7, bytes(buffer.out))
    env.int(8, 0)
    env.map(9, {})
    env.map(10, {})
    plain = struct.pack(">I", len(env.out) + 4) + bytes(env.out)
    sock = Writer()
    sock.int(0, 0)
    sock.map(1, {})
    sock.bytes_(2, aes(gzip.compress(plain), key, True))
    return struct.pack(">H", len(sock.out) + 4) + bytes(sock.out) + b"\r\n"


# ---- the server ----------------------------------------------------------------


class Collector:
    def __init__(self, state, key_file):
        self.state = state
        with open(key_file, "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), password=None)
        self.session_keys = {}
        self.lock = threading.Lock()
        self.fault_stamp = None
        self.fault = None  # [mode, remaining or None, options]
        self.events = open(os.path.join(state, "events.jsonl"), "a", buffering=1)
        self.log = open(os.path.join(state, "collector.log"), "a", buffering=1)

    def current_fault(self, consume):
        path = os.path.join(self.state, "fault.json")
        with self.lock:
            try:
                stamp = os.stat(path).st_mtime_ns
            except OSError:
                stamp = None
            if stamp != self.fault_stamp:
                self.fault_stamp = stamp
                self.fault = None
                if stamp is not None:
                    try:
                        with open(path) as f:
                            armed = json.load(f)
                        self.fault = [armed.get("mode"), armed.get("count"), armed]
                    except (OSError, ValueError):
                        self.fault = None
            if not self.fault or not self.fault[0]:
                return None, {}
            mode, remaining, armed = self.fault
            if remaining is not None:
                if remaining <= 0:
                    return None, {}
                if consume:
                    self.fault[1] -= 1
            return mode, armed

    def session_key(self, vex_key):
        if vex_key not in self.session_keys:
            import base64
            self.session_keys[vex_key] = self.key.decrypt(base64.b64decode(vex_key), padding.PKCS1v15())
        return self.session_keys[vex_key]

    def handle(self, conn, mode, armed):
        try:
            conn.settimeout(10)
            if mode == "close-mid":
                # Three bytes of the frame read, then the connection reset while
                # the sender waits for its answer (a reset it sees as an error;
                # an orderly close would read as an empty answer).
                conn.recv(3)
                time.sleep(0.3)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            data = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
                if len(data) >= 2 and len(data) >= struct.unpack(">H", data[:2])[0]:
                    break
            event = self.open_frame(data)
            delivered = mode not in ("result-1", "slow")
            if event is not None:
                key = event.pop("_key")
                event.update(answer=mode or "ok", delivered=delivered, received_ms=int(time.time() * 1000))
                if mode == "slow":
                    time.sleep(float(armed.get("seconds", 5)))
                if mode == "empty":
                    reply = b""
                elif mode == "malformed":
                    reply = b"\x00\x09garbage\r\n"
                else:
                    reply = answer(key, -1 if mode in ("result-1", "slow") else 0)
                with self.lock:
                    self.events.write(json.dumps(event, ensure_ascii=False) + "\n")
                conn.sendall(reply)
        except (OSError, DecodeError, ValueError) as e:
            self.log.write("connection error: %r\n" % e)
        finally:
            conn.close()

    def open_frame(self, data):
        try:
            if len(data) < 4 or struct.unpack(">H", data[:2])[0] != len(data) or data[-2:] != b"\r\n":
                raise DecodeError("a frame of %d bytes does not match its length field" % len(data))
            socket_package = decode_fields(data[2:-2])
            head = {k.decode(): v.decode() for k, v in socket_package[0]}
            key = self.session_key(head["vex_key"])
            plain = gzip.decompress(aes(socket_package[1], key, False))
            package = decode_fields(plain)
            record = package[4][0]
            params = {k.decode(): v.decode() for k, v in record[5]}
            return {"app_key": package[1].decode(), "event_code": record[3].decode(), "params": params,
                    "event_time": record[7], "head": head, "_key": key}
        except Exception as e:  # a bad frame is logged and gets no answer
            self.log.write("bad frame: %r\n" % e)
            return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--state", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--port", type=int, default=0)
    a = p.parse_args()
    os.makedirs(a.state, exist_ok=True)
    collector = Collector(a.state, a.key)

    def listen(port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(64)
        return s

    server = listen(a.port)
    port = server.getsockname()[1]
    with open(os.path.join(a.state, "ports.json.tmp"), "w") as f:
        json.dump({"port": port}, f)
    os.replace(os.path.join(a.state, "ports.json.tmp"), os.path.join(a.state, "ports.json"))
    print("ready port=%d" % port, flush=True)
    while True:
        mode, _ = collector.current_fault(False)
        if mode == "refuse":
            if server is not None:
                server.close()
                server = None
            time.sleep(0.05)
            continue
        if server is None:
            server = listen(port)
        ready, _, _ = select.select([server], [], [], 0.05)
        if ready:
            conn, _ = server.accept()
            mode, armed = collector.current_fault(True)
            threading.Thread(target=collector.handle, args=(conn, mode, armed), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
