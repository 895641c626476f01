"""Fault rules scripted by tests through the control interface.

A rule matches a method ("*" for any) and a path (a regular expression that must match the
whole path, without the query). Its effects apply to the next `times` matching requests
(every one when `times` is absent).
"""

import json
import re
import threading

from .routing import ApiError, Response, JSON_TYPE

MISSING = object()

KNOWN_KEYS = {"method", "path", "times", "status", "body", "stall", "close", "cut_reply",
              "cut_request", "html", "version_header", "redirect", "chunked", "headers"}


class FaultRule:
    def __init__(self, rule_id, spec):
        unknown = set(spec) - KNOWN_KEYS
        if unknown:
            raise ApiError(400, "UNKNOWN_FAULT_KEYS " + ",".join(sorted(unknown)))
        self.id = rule_id
        self.spec = dict(spec)
        self.method = str(spec.get("method", "*")).upper()
        try:
            self.path = re.compile(str(spec.get("path", ".*")) + r"\Z")
        except re.error:
            raise ApiError(400, "INVALID_FAULT_PATH")
        self.times = spec.get("times")
        self.status = spec.get("status")
        self.body = spec.get("body", MISSING)
        self.stall = float(spec.get("stall", 0) or 0)
        self.close = bool(spec.get("close", False))
        self.cut_reply = spec.get("cut_reply")
        self.cut_request = spec.get("cut_request")
        self.html = bool(spec.get("html", False))
        self.version_header = spec.get("version_header", MISSING)
        self.redirect = spec.get("redirect")
        self.chunked = bool(spec.get("chunked", False))
        self.extra_headers = [tuple(pair) for pair in spec.get("headers", [])]
        for name in ("cut_reply", "cut_request", "status", "times"):
            value = getattr(self, name)
            if value is not None and (not isinstance(value, int) or value < 0):
                raise ApiError(400, f"INVALID_FAULT_{name.upper()}")

    def matches(self, method, path):
        return (self.method in ("*", method)) and self.path.match(path) is not None

    def replaces_reply(self):
        return (self.status is not None or self.body is not MISSING or self.html
                or self.redirect is not None)

    def reply(self):
        """The reply that stands in for the handler's."""
        if self.redirect is not None:
            status = self.status or 301
            return Response(status, b"", JSON_TYPE, [("Location", str(self.redirect))])
        if self.html:
            body = self.body if isinstance(self.body, str) else (
                "<html><head><title>Portal</title></head><body>Sign in to the network"
                "</body></html>")
            return Response(self.status or 200, body.encode("utf-8"), "text/html")
        status = self.status or 200
        if self.body is MISSING:
            body = b"" if status in (204, 304) else json.dumps(
                {"error": f"FAULT_{status}"}, separators=(",", ":")).encode()
        elif isinstance(self.body, str):
            body = self.body.encode("utf-8")
        else:
            body = json.dumps(self.body, separators=(",", ":"), ensure_ascii=False).encode()
        return Response(status, body, JSON_TYPE)

    def adjust(self, response):
        """Changes a finished reply: headers, version header, chunked framing."""
        # The version header first, so that a rule can drop it and still send its own
        # spelling of it (e.g. a lower-case name) among the extra headers.
        if self.version_header is not MISSING:
            response.set_header("X-Kestrova-Version", self.version_header)
        for name, value in self.extra_headers:
            response.set_header(name, value)
        if self.chunked:
            response.chunked = True

    def describe(self):
        value = dict(self.spec)
        value["id"] = self.id
        value["remaining"] = self.times
        return value


class FaultTable:
    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []
        self.next_id = 1

    def add(self, spec):
        if not isinstance(spec, dict):
            raise ApiError(400, "INVALID_FAULT")
        with self.lock:
            rule = FaultRule(self.next_id, spec)
            self.next_id += 1
            self.rules.append(rule)
            return rule

    def take(self, method, path):
        """The first live rule for this request, counting the use."""
        with self.lock:
            for rule in self.rules:
                if rule.matches(method, path) and (rule.times is None or rule.times > 0):
                    if rule.times is not None:
                        rule.times -= 1
                    return rule
        return None

    def remove(self, rule_id=None):
        with self.lock:
            before = len(self.rules)
            self.rules = [r for r in self.rules if rule_id is not None and r.id != rule_id]
            return before != len(self.rules)

    def describe(self):
        with self.lock:
            return [rule.describe() for rule in self.rules]
