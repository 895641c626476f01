"""File contents stored once per MD5, with their block and sub-block signatures."""

import hashlib
import json
import os
import re
import struct
import threading
import uuid

BLOCK = 1 << 20
SUB_BLOCK = 1 << 16
MAX_CONTENT_SIZE = 1 << 40  # 1 TiB: larger contents are refused before any byte is kept
EMPTY_MD5 = hashlib.md5(b"").hexdigest()
READ_CHUNK = 8 << 20
MD5_TEXT = re.compile(r"[0-9a-f]{32}\Z")


def xor_signature(data):
    """XOR of the eight big-endian 32-bit words of the first 32 bytes (zero padded)."""
    words = struct.unpack(">8I", bytes(data[:32]).ljust(32, b"\0"))
    value = 0
    for word in words:
        value ^= word
    return value


def md5_of_file(path):
    digest = hashlib.md5()
    buffer = bytearray(READ_CHUNK)
    view = memoryview(buffer)
    with open(path, "rb", buffering=0) as handle:
        while True:
            count = handle.readinto(view)
            if not count:
                break
            digest.update(view[:count])
    return digest.hexdigest()


class BlobStore:
    def __init__(self, root):
        self.root = root
        self.tmp = os.path.join(root, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        self.lock = threading.Lock()
        self.block_cache = {}
        if not self.has(EMPTY_MD5):
            open(self.path(EMPTY_MD5), "wb").close()

    def path(self, md5):
        # Digests can come from requests: only a plain MD5 text may become a file name.
        if not isinstance(md5, str) or not MD5_TEXT.match(md5):
            raise ValueError(f"not an MD5 text: {md5!r}")
        return os.path.join(self.root, md5)

    def has(self, md5):
        return isinstance(md5, str) and MD5_TEXT.match(md5) is not None and \
            os.path.isfile(self.path(md5))

    def size(self, md5):
        return os.path.getsize(self.path(md5))

    def temp_path(self):
        return os.path.join(self.tmp, uuid.uuid4().hex)

    def put_bytes(self, data):
        md5 = hashlib.md5(data).hexdigest()
        if not self.has(md5):
            temp = self.temp_path()
            with open(temp, "wb") as handle:
                handle.write(data)
            os.replace(temp, self.path(md5))
        return md5

    def adopt(self, temp, md5):
        """Moves a finished temporary file in as the content of `md5` (a content already
        there is the same bytes: replacing it is one step instead of a look and a removal)."""
        os.replace(temp, self.path(md5))

    def read(self, md5, offset=0, length=None):
        with open(self.path(md5), "rb") as handle:
            handle.seek(offset)
            return handle.read() if length is None else handle.read(length)

    def block_md5s(self, md5):
        with self.lock:
            cached = self.block_cache.get(md5)
        if cached is not None:
            return cached
        cache_file = self.path(md5) + ".blocks"
        if os.path.isfile(cache_file):
            with open(cache_file, encoding="ascii") as handle:
                hashes = json.load(handle)
        else:
            hashes = []
            buffer = bytearray(BLOCK)
            view = memoryview(buffer)
            with open(self.path(md5), "rb", buffering=0) as handle:
                while True:
                    count = _read_full(handle, view)
                    if not count:
                        break
                    hashes.append(hashlib.md5(view[:count]).hexdigest())
            temp = self.temp_path()
            with open(temp, "w", encoding="ascii") as handle:
                json.dump(hashes, handle)
            os.replace(temp, cache_file)
        with self.lock:
            self.block_cache[md5] = hashes
        return hashes

    def sub_block_signatures(self, md5, block_index):
        """[{"xor":..., "md5":...}] for each sub-block of one block (empty past the end)."""
        data = self.read(md5, block_index * BLOCK, BLOCK) if block_index >= 0 else b""
        view = memoryview(data)
        result = []
        for start in range(0, len(data), SUB_BLOCK):
            piece = view[start:start + SUB_BLOCK]
            result.append({"xor": xor_signature(piece), "md5": hashlib.md5(piece).hexdigest()})
        return result


def _read_full(handle, view):
    total = 0
    while total < len(view):
        count = handle.readinto(view[total:])
        if not count:
            break
        total += count
    return total
