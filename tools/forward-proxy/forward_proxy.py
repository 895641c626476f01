#!/usr/bin/env python3
"""A small forward proxy for the tests: HTTP (absolute-form requests and CONNECT tunnels) and
SOCKS5 (CONNECT, no authentication) on one loopback port.

    python3 forward_proxy.py [--port 0] [--pac-answer "PROXY 127.0.0.1:{port}"]

Prints "port: N" and "ready". Requests in origin form are its own:
  GET /_log        the requests relayed so far, one per line ("CONNECT host:port",
                   "GET http://...", "SOCKS5 host:port")
  GET /proxy.pac   a proxy auto-configuration script whose FindProxyForURL returns the
                   --pac-answer text ({port} stands for this proxy's port)
Standard library only.
"""

import argparse
import select
import socket
import socketserver
import struct
import sys
import threading

LOG = []
LOG_LOCK = threading.Lock()
PAC_ANSWER = "DIRECT"
PORT = 0


def record(line):
    with LOG_LOCK:
        LOG.append(line)


def pump(a, b):
    """Copies both ways until one side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 60)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def read_head(conn, first):
    data = first
    while b"\r\n\r\n" not in data:
        more = conn.recv(65536)
        if not more:
            return None, b""
        data += more
        if len(data) > 65536:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def answer(conn, status, body, content_type="text/plain"):
    conn.sendall(("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                  "Connection: close\r\n\r\n" % (status, content_type, len(body))).encode()
                 + body)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        first = conn.recv(1)
        if not first:
            return
        if first == b"\x05":
            self.socks5(conn)
        else:
            self.http(conn, first)

    def socks5(self, conn):
        count = conn.recv(1)[0]
        conn.recv(count)
        conn.sendall(b"\x05\x00")
        version, command, _, kind = conn.recv(4)
        if kind == 1:
            host = socket.inet_ntoa(conn.recv(4))
        elif kind == 3:
            host = conn.recv(conn.recv(1)[0]).decode()
        else:
            conn.sendall(b"\x05\x08\x00\x01" + bytes(6))
            return
        port = struct.unpack(">H", conn.recv(2))[0]
        if version != 5 or command != 1:
            conn.sendall(b"\x05\x07\x00\x01" + bytes(6))
            return
        record("SOCKS5 %s:%d" % (host, port))
        try:
            upstream = socket.create_connection((host, port), timeout=10)
        except OSError:
            conn.sendall(b"\x05\x05\x00\x01" + bytes(6))
            return
        conn.sendall(b"\x05\x00\x00\x01" + bytes(6))
        with upstream:
            pump(conn, upstream)

    def http(self, conn, first):
        head, rest = read_head(conn, first)
        if head is None:
            return
        lines = head.split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
        if method == "CONNECT":
            record("CONNECT " + target)
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host, int(port)), timeout=10)
            except (OSError, ValueError):
                answer(conn, "502 Bad Gateway", b"")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            with upstream:
                if rest:
                    upstream.sendall(rest)
                pump(conn, upstream)
            return
        if target == "/_log":
            with LOG_LOCK:
                text = "".join(line + "\n" for line in LOG)
            answer(conn, "200 OK", text.encode())
            return
        if target == "/proxy.pac":
            script = 'function FindProxyForURL(url, host) { return "%s"; }\n' % (
                PAC_ANSWER.replace("{port}", str(PORT)))
            answer(conn, "200 OK", script.encode(), "application/x-ns-proxy-autoconfig")
            return
        if not target.startswith("http://"):
            answer(conn, "400 Bad Request", b"")
            return
        record("%s %s" % (method, target))
        hostport, _, path = target[len("http://"):].partition("/")
        host, _, port = hostport.partition(":")
        try:
            upstream = socket.create_connection((host, int(port or 80)), timeout=10)
        except (OSError, ValueError):
            answer(conn, "502 Bad Gateway", b"")
            return
        kept = [l for l in lines[1:] if not l.lower().startswith(("proxy-", "connection:"))]
        request = "\r\n".join(["%s /%s HTTP/1.1" % (method, path)] + kept +
                              ["Connection: close", "", ""])
        with upstream:
            upstream.sendall(request.encode("latin-1") + rest)
            pump(conn, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global PAC_ANSWER, PORT
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--pac-answer", default="DIRECT")
    options = parser.parse_args()
    PAC_ANSWER = options.pac_answer
    server = Server(("127.0.0.1", options.port), Handler)
    PORT = server.server_address[1]
    print("port: %d" % PORT)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
