"""Files replaced whole: a reader (or a restart after a crash) finds the old content or the
new one, never a part of the new one."""

import os


def replace_file(path, write):
    """Writes `path` through write(handle) (text, UTF-8): into a temporary file beside it,
    flushed to the disk, then renamed over it. When the write fails, the old file stays and
    the temporary one goes."""
    temp = path + ".tmp"
    try:
        with open(temp, "w", encoding="utf-8") as handle:
            write(handle)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    _sync_folder(os.path.dirname(path) or ".")


def _sync_folder(folder):
    # The rename itself is only durable once the folder's entry is on the disk.
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
