#!/usr/bin/env python3
"""A TCP forwarder on loopback that breaks a share of its connections, as
flaky Wi-Fi or a phone's hotspot does: each connection is forwarded to
--upstream; with probability --share (drawn from a generator seeded with
--seed, in the order connections arrive) it is reset (RST) once it has sent
a random number of bytes to the client, between --min-bytes and
--max-bytes. Connections that carry less never notice (so small answers,
such as a service's, pass). TLS passes through untouched.

usage: reset_proxy.py --port-file FILE --upstream HOST:PORT [--share 0.3]
                      [--seed 1] [--min-bytes 65536] [--max-bytes 4194304]
                      [--log FILE]"""
import argparse
import json
import random
import select
import socket
import socketserver
import struct
import threading

LOCK = threading.Lock()
RANDOM = None
ARGS = None


def draw():
    """The byte count after which the next connection is reset, or None."""
    with LOCK:
        if RANDOM.random() >= ARGS.share:
            return None
        return RANDOM.randint(ARGS.min_bytes, ARGS.max_bytes)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        limit = draw()
        host, _, port = ARGS.upstream.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            return
        client = self.request
        sent = 0
        reset = False
        try:
            upstream.settimeout(None)
            while True:
                ready, _, _ = select.select([client, upstream], [], [], 120)
                if not ready:
                    break
                if client in ready:
                    data = client.recv(65536)
                    if not data:
                        break
                    upstream.sendall(data)
                if upstream in ready:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    if limit is not None and sent + len(data) >= limit:
                        client.sendall(data[:limit - sent])
                        sent = limit
                        reset = True
                        break
                    client.sendall(data)
                    sent += len(data)
        except OSError:
            pass
        finally:
            upstream.close()
            if reset:
                # SO_LINGER with a zero time: close sends RST, not FIN.
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            if ARGS.log:
                with LOCK, open(ARGS.log, "a") as f:
                    f.write(json.dumps({"bytes": sent, "reset": reset}) + "\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS, RANDOM
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--share", type=float, default=0.3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--min-bytes", type=int, default=65536)
    parser.add_argument("--max-bytes", type=int, default=4 * 1024 * 1024)
    parser.add_argument("--log")
    ARGS = parser.parse_args()
    RANDOM = random.Random(ARGS.seed)
    server = Server(("127.0.0.1", 0), Handler)
    with open(ARGS.port_file, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
