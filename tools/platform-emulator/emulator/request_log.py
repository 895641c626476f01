"""The log of requests the emulator received, with exact header lines and bodies."""

import base64
import collections
import threading
import time


class LogEntry:
    def __init__(self, log, seq, request, body_cap):
        self.log = log
        self.seq = seq
        self.method = request.method
        self.target = request.target
        self.request_line = f"{request.method} {request.target} {request.version}"
        self.header_lines = list(request.header_lines)
        self.body_cap = body_cap
        self.body = bytearray()
        self.body_length = 0
        self.status = None  # None until answered; 0 when the connection was dropped
        self.fault = None
        self.body_dropped = False  # the log ran over its byte budget and let it go
        self.listed = False  # in the log's queue of entries that keep body bytes
        self.began = time.monotonic()
        self.ended = None
        self.peer = None

    def capture(self, view):
        self.body_length += len(view)
        room = self.body_cap - len(self.body)
        if room > 0 and not self.body_dropped:
            kept = view[:room]
            self.body += kept
            self.log.account(self, len(kept))

    def describe(self, with_bodies=True):
        if not with_bodies:
            return {"seq": self.seq, "method": self.method, "target": self.target,
                    "body_length": self.body_length, "status": self.status, "fault": self.fault,
                    "began": self.began, "ended": self.ended, "peer": self.peer}
        body = bytes(self.body)
        # Header bytes that are not UTF-8 (kept as surrogates) cannot go into a JSON text:
        # the text form replaces them, the base64 form keeps every byte.
        raw_lines = [line.encode("utf-8", "surrogateescape") for line in self.header_lines]
        value = {
            "seq": self.seq,
            "method": self.method,
            "target": self.target,
            "request_line": self.request_line,
            "header_lines": [line.decode("utf-8", "replace") for line in raw_lines],
            "header_lines_base64": [base64.b64encode(line).decode("ascii")
                                    for line in raw_lines],
            "body_base64": base64.b64encode(body).decode("ascii"),
            "body_length": self.body_length,
            "body_truncated": self.body_length > len(body),
            "body_dropped": self.body_dropped,
            "status": self.status,
            "fault": self.fault,
        }
        try:
            value["body_text"] = body.decode("utf-8")
        except UnicodeDecodeError:
            value["body_text"] = None
        return value


class RequestLog:
    """Keeps the last `keep` requests (enough for every request of a benchmark of 10,000
    files, read once it is over); each body up to `body_cap` bytes, and all kept bodies
    together up to `budget` bytes (the oldest bodies go first)."""

    def __init__(self, body_cap=16 << 20, keep=200000, budget=512 << 20):
        self.lock = threading.Lock()
        self.entries = collections.deque()
        self.with_bodies = collections.deque()  # entries that keep body bytes, oldest first
        self.next_seq = 1
        self.body_cap = body_cap
        self.keep = keep
        self.budget = budget
        self.kept_bytes = 0

    def account(self, current, count):
        with self.lock:
            self.kept_bytes += count
            if not current.listed:
                current.listed = True
                self.with_bodies.append(current)
            # Each entry leaves this queue once: no look at the whole log per body piece.
            skipped = []
            while self.kept_bytes > self.budget and self.with_bodies:
                entry = self.with_bodies.popleft()
                if entry is current:
                    skipped.append(entry)
                    continue
                if entry.body:
                    self.kept_bytes -= len(entry.body)
                    entry.body = bytearray()
                    entry.body_dropped = True
                entry.listed = False
            self.with_bodies.extendleft(skipped)

    def begin(self, request):
        with self.lock:
            entry = LogEntry(self, self.next_seq, request, self.body_cap)
            self.next_seq += 1
            self.entries.append(entry)
            while len(self.entries) > self.keep:
                old = self.entries.popleft()
                self.kept_bytes -= len(old.body)
                old.body = bytearray()
            return entry

    def describe(self, since=0, with_bodies=True):
        with self.lock:
            return [entry.describe(with_bodies) for entry in self.entries if entry.seq > since]

    def clear(self):
        with self.lock:
            self.entries = collections.deque()
            for entry in self.with_bodies:
                entry.listed = False
            self.with_bodies = collections.deque()
            self.kept_bytes = 0
