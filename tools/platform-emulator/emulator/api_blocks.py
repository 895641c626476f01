"""Block digests and ranged downloads for the block exchange."""

import re
import secrets

from . import model
from .blobs import BLOCK
from .routing import BINARY_TYPE, ApiError, FileSegment, Response, json_reply, parse_id

RANGE_ITEM = re.compile(r"[ \t]*([0-9]*)[ \t]*-[ \t]*([0-9]*)[ \t]*\Z")
# Byte positions are 63-bit numbers; longer digit runs are refused, not read.
MAX_POSITION_DIGITS = 18


def parse_ranges(header, size):
    """[(first, last)] in the order asked; None for a header to ignore; [] if unsatisfiable.
    A position too long for a 64-bit reader is refused (400)."""
    unit, sep, spec = header.partition("=")
    if not sep or unit.strip().lower() != "bytes":
        return None
    ranges = []
    for item in spec.split(","):
        match = RANGE_ITEM.match(item)
        if not match or (not match.group(1) and not match.group(2)):
            return None
        first_text, last_text = match.groups()
        if max(len(first_text), len(last_text)) > MAX_POSITION_DIGITS:
            raise ApiError(400, "INVALID_RANGE")
        if not first_text:
            count = int(last_text)
            if count == 0:
                continue
            first, last = max(0, size - count), size - 1
        else:
            first = int(first_text)
            if last_text and int(last_text) < first:
                return None
            last = min(int(last_text) if last_text else size - 1, size - 1)
        if first < size:
            ranges.append((first, last))
    return ranges


def multipart_body(path, ranges, size, boundary):
    """The multipart/byteranges body: a leading line end, then one part per range."""
    pieces = []
    for first, last in ranges:
        pieces.append((f"\r\n--{boundary}\r\nContent-Type: {BINARY_TYPE}\r\n"
                       f"Content-Range: bytes {first}-{last}/{size}\r\n\r\n").encode("ascii"))
        pieces.append(FileSegment(path, first, last - first + 1))
    pieces.append(f"\r\n--{boundary}--\r\n".encode("ascii"))
    return pieces


class BlockEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("GET", r"/api/hash/(?P<id>\d+)", self.block_hashes)
        router.add("POST", r"/api/hash/(?P<id>\d+)", self.sub_block_hashes)
        router.add("GET", r"/api/file/(?P<id>\d+)/download", self.download)

    def _content(self, request):
        """(md5, size) of the current version of a file, or of one version named by its own
        id, for a user allowed to download it."""
        with self.store.lock:
            record, version = model.readable_content(self.store, request.user,
                                                     parse_id(request.params["id"]))
            if not model.file_rights(self.store, request.user, record)["can_download"]:
                raise ApiError(403, "FORBIDDEN")
            return version["md5"], version["size"]

    def block_hashes(self, request):
        md5, _ = self._content(request)
        return json_reply({"hashes": self.store.blobs.block_md5s(md5)})

    # Sub-block MD5 and xor signatures of the blocks named in "offsets".
    def sub_block_hashes(self, request):
        body = request.json_object()
        offsets = body.get("offsets")
        if not isinstance(offsets, list) or not all(
                isinstance(i, int) and not isinstance(i, bool) and i >= 0 for i in offsets):
            raise ApiError(400, "INVALID_OFFSETS")
        md5, size = self._content(request)
        hashes = [self.store.blobs.sub_block_signatures(md5, index)
                  if index * BLOCK < size else [] for index in offsets]
        return json_reply({"hashes": hashes})

    # HEAD answers the same headers without the body
    def download(self, request):
        md5, size = self._content(request)
        path = self.store.blobs.path(md5)
        header = request.header("range")
        ranges = parse_ranges(header, size) if header else None
        if ranges is None:
            return Response(200, [FileSegment(path, 0, size)], BINARY_TYPE)
        if not ranges:
            raise ApiError(416, "RANGE_NOT_SATISFIABLE", [("Content-Range", f"bytes */{size}")])
        if len(ranges) == 1:
            first, last = ranges[0]
            return Response(206, [FileSegment(path, first, last - first + 1)], BINARY_TYPE,
                            [("Content-Range", f"bytes {first}-{last}/{size}")])
        boundary = "KVEMU" + secrets.token_hex(12)
        # boundary= must be the last parameter and unquoted: the client reads to line end.
        return Response(206, multipart_body(path, ranges, size, boundary),
                        f"multipart/byteranges; boundary={boundary}")
