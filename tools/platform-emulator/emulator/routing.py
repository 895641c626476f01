"""Requests, replies and the route table shared by every endpoint group."""

import json
import math
import re
import urllib.parse

JSON_TYPE = "application/json; charset=utf-8"
BINARY_TYPE = "application/octet-stream"


class ApiError(Exception):
    """Raised by a handler to answer with a status and a compact {"error":...} body."""

    def __init__(self, status, error, headers=None):
        super().__init__(f"{status} {error}")
        self.status = status
        self.error = error
        self.headers = headers or []


class FileSegment:
    """A byte range of a file on disk that the transport sends without loading it."""

    __slots__ = ("path", "offset", "length")

    def __init__(self, path, offset, length):
        self.path = path
        self.offset = offset
        self.length = length


class Response:
    def __init__(self, status=200, body=b"", content_type=JSON_TYPE, headers=None):
        self.status = status
        # body: bytes, or a list of bytes and FileSegment pieces sent in order.
        self.body = body
        self.headers = list(headers or [])
        if content_type is not None:
            self.headers.insert(0, ("Content-Type", content_type))
        # Set by the transport from fault rules.
        self.chunked = False
        self.close_after = False

    def pieces(self):
        return self.body if isinstance(self.body, list) else [self.body]

    def body_length(self):
        total = 0
        for piece in self.pieces():
            total += piece.length if isinstance(piece, FileSegment) else len(piece)
        return total

    def header(self, name):
        lowered = name.lower()
        for key, value in self.headers:
            if key.lower() == lowered:
                return value
        return None

    def set_header(self, name, value):
        lowered = name.lower()
        self.headers = [(k, v) for k, v in self.headers if k.lower() != lowered]
        if value is not None:
            self.headers.append((name, value))


# Compact, members in insertion order (error bodies must start with {"error":"); one encoder
# for every reply instead of one made per call.
_encode_json = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False).encode


def json_reply(value, status=200, headers=None):
    return Response(status, _encode_json(value).encode("utf-8"), JSON_TYPE, headers)


def error_reply(status, error, headers=None):
    return json_reply({"error": error}, status, headers)


def empty_reply(status):
    return Response(status, b"", JSON_TYPE)


MAX_JSON_DEPTH = 64
# Integers a 64-bit peer can hold, signed or not (pseudo ids travel as 2^64 - n).
JSON_INT_RANGE = range(-(1 << 63), 1 << 64)


def _json_problem(value):
    """What makes a parsed value unfit: "number" for a number no 64-bit peer could read (an
    integer out of range, NaN, an infinity), "depth" for arrays and objects nested deeper than
    MAX_JSON_DEPTH; None when it is fit. Level by level, so that the look itself cannot run
    out of stack; numbers anywhere come first."""
    level = [value]
    depth = 0  # levels that hold an array or an object
    while level:
        below = []
        containers = False
        for item in level:
            kind = type(item)
            if kind is dict:
                containers = True
                below.extend(item.values())
            elif kind is list:
                containers = True
                below.extend(item)
            elif kind is int:
                if item not in JSON_INT_RANGE:
                    return "number"
            elif kind is float and not math.isfinite(item):
                return "number"
        depth += containers
        level = below
    return "depth" if depth > MAX_JSON_DEPTH else None


def _has_lone_surrogate(value):
    level = [value]
    while level:
        below = []
        for item in level:
            kind = type(item)
            if kind is str:
                try:
                    item.encode("utf-8")
                except UnicodeError:
                    return True
            elif kind is dict:
                below.extend(item.keys())
                below.extend(item.values())
            elif kind is list:
                below.extend(item)
        level = below
    return False


def parse_json(body):
    """The JSON value of a request body; 400 for anything that is not UTF-8 JSON text, lone
    surrogate escapes ("\\udce9") included, which no reply or saved state could hold; for
    numbers no 64-bit peer could read (1e999, NaN, 2^64); and for nesting deeper than
    MAX_JSON_DEPTH, which could exhaust the stack of whatever walks the value later."""
    try:
        value = json.loads(body.decode("utf-8") or "null")
    except RecursionError:
        raise ApiError(400, "JSON_TOO_DEEP")
    except (UnicodeError, ValueError):
        raise ApiError(400, "INVALID_JSON")
    problem = _json_problem(value)
    if problem == "number":
        raise ApiError(400, "INVALID_JSON")
    if problem == "depth":
        raise ApiError(400, "JSON_TOO_DEEP")
    # A lone surrogate can only come from a \\u escape: the text itself is strict UTF-8.
    if b"\\u" in body and _has_lone_surrogate(value):
        raise ApiError(400, "INVALID_JSON")
    return value


class Request:
    def __init__(self, method, target, version, header_lines, headers):
        self.method = method
        self.target = target
        self.version = version
        self.header_lines = header_lines  # exact lines as received, without CRLF
        self.headers = headers  # lower-case name -> last value
        raw_path, _, raw_query = target.partition("?")
        self.raw_path = raw_path
        self.path = urllib.parse.unquote(raw_path)
        self.raw_query = raw_query
        self.query = {}
        # Percent-decoding only: the client encodes every reserved byte, "+" included.
        for item in raw_query.split("&") if raw_query else []:
            name, sep, value = item.partition("=")
            self.query[urllib.parse.unquote(name)] = urllib.parse.unquote(value) if sep else ""
        self.body = b""
        self.stream = None  # body reader for streaming routes
        self.user = None  # the signed-in user record, set by the auth step
        self.token = None
        self.params = {}  # named groups of the matched route
        self.acting = False  # true when the control interface acts as a user

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)

    def json(self):
        return parse_json(self.body)

    def json_object(self):
        value = self.json()
        if not isinstance(value, dict):
            raise ApiError(400, "INVALID_JSON")
        return value

    def form(self):
        return {k: v[-1] for k, v in urllib.parse.parse_qs(
            self.body.decode("utf-8", "replace"), keep_blank_values=True).items()}


class Route:
    __slots__ = ("method", "pattern", "handler", "stream", "auth", "order", "key")

    def __init__(self, method, pattern, handler, stream, auth, order):
        self.method = method
        self.pattern = re.compile(pattern + r"\Z")
        self.handler = handler
        self.stream = stream
        self.auth = auth
        self.order = order
        self.key = _literal_segments(pattern)


# What a path's first segments must be for a route to match it, read from the pattern's
# literal start: ("api", "file") for r"/api/file/(?P<id>\d+)", ("api",) for r"/api/sync/?"
# (its second segment is not whole before the "?"), () when even the first is not literal.
ROUTE_KEY_DEPTH = 2
_PATTERN_SPECIAL = re.compile(r"[\\.^$*+?{}\[\]|()]")


def _literal_segments(pattern):
    special = _PATTERN_SPECIAL.search(pattern)
    literal = pattern if special is None else pattern[:special.start()]
    if special is not None and special.group() in "*+?{" and literal:
        literal = literal[:-1]  # the character the quantifier applies to is not sure
    if not literal.startswith("/"):
        return ()
    parts = literal[1:].split("/")
    whole = parts if special is None else parts[:-1]  # the last one may go on
    return tuple(whole[:ROUTE_KEY_DEPTH])


def _path_key(path):
    return tuple(path[1:].split("/", ROUTE_KEY_DEPTH)[:ROUTE_KEY_DEPTH]) \
        if path.startswith("/") else ()


class Router:
    """Maps a method and a path to a handler; the first matching route wins. Only the routes
    whose literal start fits the path's first segments are tried."""

    def __init__(self):
        self.routes = []
        self._by_key = None

    def add(self, method, pattern, handler, stream=False, auth=True):
        self.routes.append(Route(method, pattern, handler, stream, auth, len(self.routes)))
        self._by_key = None

    def _candidates(self, path):
        if self._by_key is None:
            self._by_key = self._group()
        key = _path_key(path)
        for depth in range(len(key), -1, -1):
            found = self._by_key.get(key[:depth])
            if found is not None:
                return found
        return ()

    def _group(self):
        # For every key a route names and each of its shorter forms: the routes a path with
        # that start can match, in the order they were added.
        keys = {route.key[:depth] for route in self.routes
                for depth in range(len(route.key) + 1)}
        return {key: [route for route in self.routes if route.key == key[:len(route.key)]]
                for key in keys}

    def find(self, method, path):
        """Returns (route, params), or (None, allowed-methods) when nothing fits."""
        allowed = set()
        candidates = self._candidates(path)
        for route in candidates:
            match = route.pattern.match(path)
            if not match:
                continue
            if route.method == method or (method == "HEAD" and route.method == "GET"
                                          and not self._has_head(candidates, path)):
                return route, match.groupdict()
            allowed.add(route.method)
        return None, allowed

    @staticmethod
    def _has_head(candidates, path):
        return any(r.method == "HEAD" and r.pattern.match(path) for r in candidates)


def parse_id(text, what="id"):
    """A decimal id from a path or a body (string or number); negative ids are allowed."""
    if isinstance(text, bool):
        raise ApiError(400, f"INVALID_{what.upper()}")
    if isinstance(text, int):
        return text
    try:
        return int(str(text).strip())
    except ValueError:
        raise ApiError(400, f"INVALID_{what.upper()}")


def rename_or_move(body, rename, move):
    """A PUT body that renames ("name") and/or moves ("parent_id") an object; answers what
    the last change returned."""
    if "name" not in body and "parent_id" not in body:
        raise ApiError(400, "NOTHING_TO_CHANGE")
    changed = None
    if "name" in body:
        changed = rename(body["name"])
    if "parent_id" in body:
        changed = move(parse_id(body["parent_id"], "parent_id"))
    return changed
