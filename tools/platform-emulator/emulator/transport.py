"""HTTP/1.1 over TCP or TLS: one thread per connection, keep-alive, streamed bodies.

The parser is our own so that the request log can keep the exact header lines, a request
body can be cut after N bytes, and large bodies move with big buffers or sendfile.
"""

import os
import re
import socket
import ssl
import sys
import threading

from .routing import FileSegment, Request

MAX_LINE = 65536
MAX_HEADERS = 200
IO_BLOCK = 1 << 20
# File parts up to this size are read and sent with the reply's head: below it, one write
# costs less than a second one for sendfile; the kernel's socket buffer takes it whole.
SMALL_FILE = 256 << 10
LINGER_SECONDS = 2
LINGER_BYTES = 16 << 20
# Framing numbers are plain digits that fit in 63 bits: no sign, "0x", "_" or blanks, so
# that this parser and any proxy in front of it cannot read a body's end differently.
CONTENT_LENGTH = re.compile(r"[0-9]{1,18}\Z")
CHUNK_SIZE_LINE = re.compile(rb"([0-9A-Fa-f]{1,15})(?:[ \t]*;[^\r\n]*)?\r?\n\Z")
FIELD_NAME = re.compile(r"[!#$%&'*+\-.^_`|~0-9A-Za-z]+\Z")

REASONS = {
    200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 206: "Partial Content",
    210: "Content Different", 301: "Moved Permanently", 302: "Found", 304: "Not Modified",
    400: "Bad Request", 401: "Unauthorized", 402: "Payment Required", 403: "Forbidden",
    404: "Not Found", 405: "Method Not Allowed", 409: "Conflict", 410: "Gone",
    411: "Length Required", 413: "Payload Too Large", 416: "Range Not Satisfiable",
    422: "Unprocessable Entity", 423: "Locked", 500: "Internal Server Error",
    503: "Service Unavailable", 507: "Insufficient Storage",
}


class BadRequest(Exception):
    pass


class BodyReader:
    """Reads a request body as it arrives.

    It ends early (truncated = True) when the peer closes the connection before the
    declared end, or when a fault rule cuts the request after `cut_after` bytes; also when
    the chunked framing is broken (malformed = True as well), after which nothing on the
    connection can be trusted to start a request.
    """

    def __init__(self, rfile, length, chunked, cut_after=None, capture=None):
        self.rfile = rfile
        self.length = length  # None for chunked bodies
        self.chunked = chunked
        self.cut_after = cut_after
        self.capture = capture  # callable(memoryview) that sees every byte read
        self.consumed = 0
        self.truncated = False
        self.malformed = False
        self.finished = length == 0 and not chunked
        self._chunk_left = 0

    def _allowance(self, wanted):
        if self.cut_after is not None:
            wanted = min(wanted, self.cut_after - self.consumed)
        if not self.chunked:
            wanted = min(wanted, self.length - self.consumed)
        return wanted

    def _broken(self):
        self.malformed = True
        return False

    def _next_chunk(self):
        line = self.rfile.readline(MAX_LINE)
        if not line:
            return False
        match = CHUNK_SIZE_LINE.match(line)
        if not match:
            return self._broken()
        size = int(match.group(1), 16)
        if size == 0:
            for _ in range(MAX_HEADERS + 1):  # trailer lines
                trailer = self.rfile.readline(MAX_LINE)
                if not trailer:
                    return False
                if trailer in (b"\r\n", b"\n"):
                    self.finished = True
                    return True
                if not trailer.endswith(b"\n"):
                    return self._broken()
            return self._broken()
        self._chunk_left = size
        return True

    def readinto(self, view):
        """Fills part of `view`; 0 means the body ended (check `truncated`)."""
        if self.finished or self.truncated:
            return 0
        if self.chunked and self._chunk_left == 0:
            if self.consumed and not self._skip_crlf():
                self.truncated = True
                return 0
            if not self._next_chunk():
                self.truncated = True
                return 0
            if self.finished:
                return 0
        wanted = self._allowance(len(view))
        if self.chunked:
            wanted = min(wanted, self._chunk_left)
        if wanted <= 0:
            if self.cut_after is not None and self.consumed >= self.cut_after:
                self.truncated = True
            return 0
        try:
            count = self.rfile.readinto(view[:wanted])
        except (OSError, ValueError):
            count = 0
        if not count:
            self.truncated = True
            return 0
        self.consumed += count
        if self.chunked:
            self._chunk_left -= count
        if self.capture is not None:
            self.capture(view[:count])
        if not self.chunked and self.consumed == self.length:
            self.finished = True
        elif self.cut_after is not None and self.consumed >= self.cut_after:
            self.truncated = True
        return count

    def _skip_crlf(self):
        line = self.rfile.readline(3)
        if line in (b"\r\n", b"\n"):
            return True
        if line:
            self._broken()
        return False

    def left_to_read(self):
        """Bytes the peer still announced (None when unknown: chunked)."""
        return None if self.chunked else self.length - self.consumed

    def buffer_size(self, largest=IO_BLOCK):
        """A read buffer no larger than what is left: a new buffer is zero-filled, and most
        bodies are a few bytes or none."""
        left = self.left_to_read()
        return largest if left is None else max(1, min(largest, left))

    def read_all(self, limit=256 << 20):
        if not self.chunked and self.length > limit:
            raise BadRequest("body too large")
        if self.finished:
            return b""
        parts = []
        size = 0
        view = memoryview(bytearray(self.buffer_size()))
        while True:
            count = self.readinto(view)
            if not count:
                break
            parts.append(bytes(view[:count]))
            size += count
            if size > limit:
                raise BadRequest("body too large")
        return b"".join(parts)

    def drain(self, limit=64 << 20):
        """Reads and drops what is left; False when too much is left to keep the link."""
        left = self.left_to_read()
        if left is not None and left > limit:
            return False  # not worth waiting for: the connection closes instead
        if self.finished:
            return not self.truncated
        view = memoryview(bytearray(self.buffer_size()))
        dropped = 0
        while dropped <= limit:
            count = self.readinto(view)
            if not count:
                return not self.truncated
            dropped += count
        return False


class Connection:
    def __init__(self, sock, is_tls):
        self.sock = sock
        self.is_tls = is_tls
        self.rfile = sock.makefile("rb", buffering=256 * 1024)
        self.closed = False
        self._peer_port = None

    def peer_port(self):
        """The client's port, asked of the socket once: it stays for the connection."""
        if self._peer_port is None:
            self._peer_port = self.sock.getpeername()[1]
        return self._peer_port

    def read_request(self):
        line = self.rfile.readline(MAX_LINE + 1)
        while line in (b"\r\n", b"\n"):  # tolerate blank lines between requests
            line = self.rfile.readline(MAX_LINE + 1)
        if not line:
            return None
        if len(line) > MAX_LINE or not line.endswith(b"\n"):
            raise BadRequest("request line too long")
        parts = line.rstrip(b"\r\n").decode("latin-1").split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
            raise BadRequest("malformed request line")
        method, target, version = parts
        if not FIELD_NAME.match(method) or not target:
            raise BadRequest("malformed request line")
        header_lines = []
        headers = {}
        framing_seen = {}
        while True:
            raw = self.rfile.readline(MAX_LINE + 1)
            if not raw:
                raise BadRequest("connection closed inside the headers")
            if raw in (b"\r\n", b"\n"):
                break
            if len(header_lines) >= MAX_HEADERS:
                raise BadRequest("too many header lines")
            if len(raw) > MAX_LINE or not raw.endswith(b"\n"):
                raise BadRequest("header line too long")
            text = raw.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
            header_lines.append(text)
            name, sep, value = text.partition(":")
            # A folded line or a blank before the colon could make two readers see
            # different headers: refused, as HTTP/1.1 asks.
            if not sep or not FIELD_NAME.match(name):
                raise BadRequest("malformed header line")
            name = name.lower()
            value = value.strip(" \t")
            if name in framing_seen and (name == "transfer-encoding"
                                         or framing_seen[name] != value):
                raise BadRequest(f"conflicting {name} lines")
            if name in ("content-length", "transfer-encoding"):
                framing_seen[name] = value
            headers[name] = value
        return Request(method, target, version, header_lines, headers)

    def body_reader(self, request, cut_after=None, capture=None):
        """The body's reader; BadRequest when the framing is unsure (the connection must
        then close, since the next request's start is unknown)."""
        encoding = request.header("transfer-encoding")
        text = request.header("content-length")
        if encoding is not None:
            if encoding.lower() != "chunked" or text is not None:
                raise BadRequest("unsupported Transfer-Encoding")
            return BodyReader(self.rfile, None, True, cut_after, capture)
        if text is None:
            return BodyReader(self.rfile, 0, False, cut_after, capture)
        if not CONTENT_LENGTH.match(text):
            raise BadRequest("bad Content-Length")
        return BodyReader(self.rfile, int(text), False, cut_after, capture)

    def send_continue(self):
        self.sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")

    def send_response(self, response, head_only=False, cut_after=None):
        """Writes the reply; with cut_after, stops after that many bytes (head included)."""
        status = response.status
        lines = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}"]
        length = response.body_length()
        for name, value in response.headers:
            lines.append(f"{name}: {value}")
        if response.chunked:
            lines.append("Transfer-Encoding: chunked")
        else:
            lines.append(f"Content-Length: {length}")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8", "surrogateescape")
        budget = [cut_after]

        def send(data):
            if budget[0] is not None:
                if budget[0] <= 0:
                    return False
                if len(data) > budget[0]:
                    self.sock.sendall(data[:budget[0]])
                    budget[0] = 0
                    return False
                budget[0] -= len(data)
            self.sock.sendall(data)
            return True

        if head_only:
            return send(head) and (budget[0] != 0 or cut_after is None)
        # The head and the bytes after it, up to a large file part, leave in one write: one
        # segment on the wire and one wake-up of the peer instead of one for each part.
        pending = [head]
        for piece in response.pieces():
            if isinstance(piece, FileSegment) and piece.length <= SMALL_FILE:
                piece = self._read_segment(piece, lambda: send(b"".join(pending)))
            if isinstance(piece, FileSegment):
                if not send(b"".join(pending)):
                    return False
                pending = []
                if not self._send_file(piece, send, response.chunked, budget[0] is not None):
                    return False
            elif piece:
                if response.chunked:
                    pending.append(b"%x\r\n" % len(piece))
                    pending.append(piece)
                    pending.append(b"\r\n")
                else:
                    pending.append(piece)
        if response.chunked:
            pending.append(b"0\r\n\r\n")
        return not pending or send(b"".join(pending))

    @staticmethod
    def _read_segment(segment, send_before_failing):
        """The bytes of a small file part, to go out with the head. When the part cannot be
        read, the head still goes first, as it did before a streamed part."""
        try:
            fd = os.open(segment.path, os.O_RDONLY)  # no buffered file: fewer system calls
            try:
                data = os.pread(fd, segment.length, segment.offset)
            finally:
                os.close(fd)
        except OSError:
            send_before_failing()
            raise
        if len(data) < segment.length:
            send_before_failing()
            raise ConnectionError("file shorter than announced")
        return data

    def _send_file(self, segment, send, chunked, limited):
        with open(segment.path, "rb") as handle:
            if not (self.is_tls or chunked or limited):
                offset, left = segment.offset, segment.length
                while left > 0:
                    sent = os.sendfile(self.sock.fileno(), handle.fileno(), offset,
                                       min(left, 1 << 30))
                    if sent == 0:
                        raise ConnectionError("file shorter than announced")
                    offset += sent
                    left -= sent
                return True
            handle.seek(segment.offset)
            buffer = bytearray(IO_BLOCK)
            view = memoryview(buffer)
            left = segment.length
            while left > 0:
                count = handle.readinto(view[:min(left, IO_BLOCK)])
                if not count:
                    raise ConnectionError("file shorter than announced")
                data = view[:count]
                if chunked:
                    data = b"%x\r\n" % count + bytes(data) + b"\r\n"
                if not send(data):
                    return False
                left -= count
        return True

    def close(self, linger=False):
        """Ends the connection; with linger, first lets the peer read the last reply:
        closing with unread request bytes would reset the link and drop that reply."""
        if self.closed:
            return
        self.closed = True
        try:
            self.rfile.close()
        except OSError:
            pass
        if linger:
            self._drop_what_the_peer_still_sends()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


    def _drop_what_the_peer_still_sends(self, limit=LINGER_BYTES):
        try:
            self.sock.shutdown(socket.SHUT_WR)
            self.sock.settimeout(LINGER_SECONDS)
            dropped = 0
            while dropped < limit:
                data = self.sock.recv(IO_BLOCK)
                if not data:
                    break
                dropped += len(data)
        except (OSError, ValueError):
            pass


class Server:
    """Listens on 127.0.0.1 only and hands every connection to `app.serve_connection`."""

    def __init__(self, app, port, ssl_context=None):
        self.app = app
        self.ssl_context = ssl_context
        self.listener = socket.create_server(("127.0.0.1", port), backlog=128)
        self.listener.settimeout(0.5)  # lets serve_forever notice stop()
        self.port = self.listener.getsockname()[1]
        self.connections = set()
        self.lock = threading.Lock()
        self.stopping = False

    def serve_forever(self):
        while not self.stopping:
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                if self.stopping:
                    return
                continue
            thread = threading.Thread(target=self._serve, args=(sock,), daemon=True)
            thread.start()

    def _serve(self, sock):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        except OSError:
            pass
        if self.ssl_context is not None:
            try:
                sock.settimeout(30)
                sock = self.ssl_context.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
            except (ssl.SSLError, OSError):
                sock.close()
                return
        connection = Connection(sock, self.ssl_context is not None)
        with self.lock:
            self.connections.add(connection)
        try:
            self.app.serve_connection(connection)
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        except Exception as error:  # keep the server alive, say what went wrong
            print(f"emulator: connection error: {error!r}", file=sys.stderr, flush=True)
        finally:
            connection.close(linger=True)
            with self.lock:
                self.connections.discard(connection)

    def stop(self):
        self.stopping = True
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            for connection in list(self.connections):
                connection.close()
