"""The log of requests the emulator received, with exact header lines and bodies."""

import base64
import threading


class LogEntry:
    def __init__(self, seq, request, body_cap):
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

    def capture(self, view):
        self.body_length += len(view)
        room = self.body_cap - len(self.body)
        if room > 0:
            self.body += view[:room]

    def describe(self):
        body = bytes(self.body)
        value = {
            "seq": self.seq,
            "method": self.method,
            "target": self.target,
            "request_line": self.request_line,
            "header_lines": self.header_lines,
            "body_base64": base64.b64encode(body).decode("ascii"),
            "body_length": self.body_length,
            "body_truncated": self.body_length > len(body),
            "status": self.status,
            "fault": self.fault,
        }
        try:
            value["body_text"] = body.decode("utf-8")
        except UnicodeDecodeError:
            value["body_text"] = None
        return value


class RequestLog:
    def __init__(self, body_cap=1 << 20, keep=20000):
        self.lock = threading.Lock()
        self.entries = []
        self.next_seq = 1
        self.body_cap = body_cap
        self.keep = keep

    def begin(self, request):
        with self.lock:
            entry = LogEntry(self.next_seq, request, self.body_cap)
            self.next_seq += 1
            self.entries.append(entry)
            if len(self.entries) > self.keep:
                del self.entries[: len(self.entries) - self.keep]
            return entry

    def describe(self, since=0):
        with self.lock:
            return [entry.describe() for entry in self.entries if entry.seq > since]

    def clear(self):
        with self.lock:
            self.entries = []
