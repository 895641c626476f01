"""Decoder of the block upload stream, fed as the bytes arrive.

Stream (integers big-endian):
  header type 0: u8 0, u32 parent id (low 32 bits), u32 n, n bytes name, 16 bytes MD5, u64 size
  header type 1: u8 1, u32 file id (low 32 bits), 16 bytes MD5, u64 size
  copy records:  u8 1 (sub-block) or 2 (block), u32 remote number, u64 position in the new file
  add records:   u8 0, u64 position, u32 length, then length bytes
  end:           u8 0xFF
The decoder writes the new version into a build file and keeps a small state that can be
saved, so that a cut-off upload resumes where its bytes stopped, even after a restart.
"""

import hashlib
import os
import struct

from .blobs import BLOCK, MAX_CONTENT_SIZE, SUB_BLOCK, md5_of_file
from .routing import ApiError

MAX_NAME = 4096
COPY_CHUNK = 1 << 20


class UploadDecoder:
    def __init__(self, build_path, resolve_header, source_path_of, state=None):
        """resolve_header(header) -> target dict (raises ApiError to refuse);
        source_path_of(target) -> path of the version that copy records read from."""
        self.build_path = build_path
        self.resolve_header = resolve_header
        self.source_path_of = source_path_of
        state = state or {}
        self.received = state.get("received", 0)
        self.phase = state.get("phase", "header")
        self.pending = bytearray(bytes.fromhex(state.get("pending", "")))
        self.header = state.get("header")
        self.target = state.get("target")
        self.add_pos = state.get("add_pos", 0)
        self.add_left = state.get("add_left", 0)
        self.seen_add = state.get("seen_add", False)
        # Bytes put into the build file; below the size, part of it was never sent, and
        # hashing it could mean reading a terabyte hole. Sessions saved before this was
        # counted are trusted as before.
        self.written = state.get("written", self.header["size"] if self.header else 0)
        self.fd = None
        self.source = None
        # A running MD5 while the file is written front to back; None once it is not.
        self.hasher = hashlib.md5() if self.received == 0 else None
        self.hashed_upto = 0

    def state(self):
        return {"received": self.received, "phase": self.phase, "pending": self.pending.hex(),
                "header": self.header, "target": self.target, "add_pos": self.add_pos,
                "add_left": self.add_left, "seen_add": self.seen_add, "written": self.written}

    @property
    def done(self):
        return self.phase == "done"

    def open(self):
        if self.header is not None and self.fd is None:
            self.fd = os.open(self.build_path, os.O_RDWR | os.O_CREAT, 0o600)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.source is not None:
            self.source.close()
            self.source = None

    def feed(self, view):
        i, end = 0, len(view)
        while i < end:
            if self.phase == "add":
                take = min(self.add_left, end - i)
                self._write(view[i:i + take], self.add_pos)
                self.add_pos += take
                self.add_left -= take
                self.received += take
                i += take
                if self.add_left == 0:
                    self.phase = "records"
                continue
            if self.phase == "done":
                raise ApiError(400, "DATA_AFTER_END")
            need = self._needed()
            take = min(need - len(self.pending), end - i)
            self.pending += view[i:i + take]
            self.received += take
            i += take
            if len(self.pending) == self._needed():
                self._complete_part()

    def _needed(self):
        pending = self.pending
        if not pending:
            return 1
        kind = pending[0]
        if self.phase == "header":
            if kind == 1:
                return 29
            if kind != 0:
                raise ApiError(400, "INVALID_UPLOAD_HEADER")
            if len(pending) < 9:
                return 9
            length = struct.unpack_from(">I", pending, 5)[0]
            if length > MAX_NAME:
                raise ApiError(422, "INVALID_NAME")
            return 33 + length
        if kind == 0xFF:
            return 1
        if kind in (0, 1, 2):
            return 13
        raise ApiError(400, "INVALID_UPLOAD_RECORD")

    def _complete_part(self):
        part = bytes(self.pending)
        self.pending = bytearray()
        if self.phase == "header":
            self._start(part)
            return
        kind = part[0]
        if kind == 0xFF:
            self.phase = "done"
        elif kind == 0:
            position, length = struct.unpack_from(">QI", part, 1)
            if position + length > self.header["size"]:
                raise ApiError(400, "RECORD_OUTSIDE_FILE")
            self.seen_add = True
            if length:
                self.add_pos, self.add_left, self.phase = position, length, "add"
        else:
            number, position = struct.unpack_from(">IQ", part, 1)
            if self.seen_add:
                raise ApiError(400, "COPY_AFTER_ADD")
            self._copy(kind, number, position)

    def _start(self, part):
        if part[0] == 0:
            parent, length = struct.unpack_from(">II", part, 1)
            name_bytes = part[9:9 + length]
            md5 = part[9 + length:25 + length].hex()
            size = struct.unpack_from(">Q", part, 25 + length)[0]
            try:
                name = name_bytes.decode("utf-8")
            except UnicodeDecodeError:
                raise ApiError(422, "INVALID_NAME")
            header = {"type": 0, "parent": parent, "name": name, "md5": md5, "size": size}
        else:
            file_id = struct.unpack_from(">I", part, 1)[0]
            md5 = part[5:21].hex()
            size = struct.unpack_from(">Q", part, 21)[0]
            header = {"type": 1, "file": file_id, "md5": md5, "size": size}
        if size > MAX_CONTENT_SIZE:  # refused before the build file is sized
            raise ApiError(413, "FILE_TOO_LARGE")
        self.target = self.resolve_header(header)
        self.header = header
        self.phase = "records"
        self.open()

    def _copy(self, kind, number, position):
        if self.header["type"] != 1:
            raise ApiError(400, "COPY_WITHOUT_SOURCE")
        if self.source is None:
            self.source = open(self.source_path_of(self.target), "rb")
        source_size = os.fstat(self.source.fileno()).st_size
        unit = SUB_BLOCK if kind == 1 else BLOCK
        start = number * unit
        if start >= source_size:
            raise ApiError(400, "COPY_OUTSIDE_SOURCE")
        length = min(unit, source_size - start)
        if position + length > self.header["size"]:
            raise ApiError(400, "RECORD_OUTSIDE_FILE")
        done = 0
        while done < length:
            data = os.pread(self.source.fileno(), min(COPY_CHUNK, length - done), start + done)
            if not data:
                raise ApiError(500, "SOURCE_SHORT")
            self._write(memoryview(data), position + done)
            done += len(data)

    def _write(self, view, position):
        if self.hasher is not None:
            if position == self.hashed_upto:
                self.hasher.update(view)
                self.hashed_upto += len(view)
            else:
                self.hasher = None
        written = 0
        while written < len(view):
            written += os.pwrite(self.fd, view[written:], position + written)
        self.written += written

    @property
    def complete(self):
        """False when the records cannot have filled the file (call once `done`)."""
        return self.written >= self.header["size"]

    def result_md5(self):
        """MD5 of the built file (call once `done` and `complete`)."""
        size = self.header["size"]
        if self.hasher is not None and self.hashed_upto == size:
            # Written front to back, exactly: the file holds these bytes and no more.
            return self.hasher.hexdigest()
        # Parts the records left out read as zeros, up to the announced size.
        os.truncate(self.build_path, size)
        return md5_of_file(self.build_path)
