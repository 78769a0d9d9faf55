#!/usr/bin/env python3
"""A small HTTP CONNECT proxy on loopback for the tests: tunnels each
CONNECT to the address it names, after mapping names given with --map
(a name the system cannot resolve, reachable only through this proxy), and
writes one JSON line per CONNECT to the log ({"connect": "host:port",
"ok": true|false}). Anything but CONNECT gets 405.

usage: connect_proxy.py --port-file FILE --log FILE [--map NAME=ADDRESS]..."""
import argparse
import json
import select
import socket
import socketserver
import threading

LOCK = threading.Lock()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(8192).decode("latin-1").strip()
        while True:  # the request's headers: not needed
            header = self.rfile.readline(8192)
            if header in (b"\r\n", b"\n", b""):
                break
        parts = line.split()
        if len(parts) < 2 or parts[0].upper() != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        address = ARGS.map.get(host.lower(), host)
        try:
            upstream = socket.create_connection((address, int(port)), timeout=10)
        except (OSError, ValueError):
            self.log(parts[1], False)
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.log(parts[1], True)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        client = self.connection
        upstream.settimeout(None)
        sockets = [client, upstream]
        try:
            while True:
                ready, _, _ = select.select(sockets, [], [], 60)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is client else client).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    @staticmethod
    def log(target, ok):
        with LOCK, open(ARGS.log, "a") as f:
            f.write(json.dumps({"connect": target, "ok": ok}) + "\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--map", action="append", default=[])
    ARGS = parser.parse_args()
    ARGS.map = dict(item.lower().split("=", 1) for item in ARGS.map)
    server = Server(("127.0.0.1", 0), Handler)
    with open(ARGS.port_file, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
