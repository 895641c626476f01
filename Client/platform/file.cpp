/*
 * Implements Windows-style file calls on POSIX descriptors, with a thread-local error number and
 * injectable faults for tests. Creating a file checks the arguments, consults the open rules,
 * opens the descriptor and copies the path's other rules to that handle. Reads and writes then ask
 * those copies how much may pass, make the system call and deduct what really moved. Closing drops
 * the copies along with the descriptor. The rules and the per-handle copies are shared between
 * threads under one mutex.
 */
#include "platform/file.h"

#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace plat {
namespace {

// Per thread, so a failure on one thread cannot replace the number another thread is about to
// read.
thread_local std::uint32_t t_last_error = file_error::success;

// Returns false so that a caller can record the error and leave in one statement.
bool fail(std::uint32_t error) {
    t_last_error = error;
    return false;
}

// Injected faults: rules by path, and the per-handle state of files opened under a rule.
struct fault_rule {
    std::string path;
    file_faults::operation op;
    std::uint32_t error;
    std::uint64_t after_bytes;
};

// A handle's own copy of a rule. `remaining` starts at the rule's after_bytes and counts down, so
// two handles on the same path each get the full allowance.
struct handle_fault {
    file_faults::operation op;
    std::uint32_t error;
    std::uint64_t remaining;
};

// Guards both g_rules and g_handle_faults; the helpers below take it themselves and must not be
// called with it held.
std::mutex g_fault_mutex;
std::vector<fault_rule> g_rules;
std::map<file_handle, std::vector<handle_fault>> g_handle_faults;

// The open fault for `path`, or none.
bool open_fault(const std::string& path, std::uint32_t* error) {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    for (const auto& rule : g_rules) {
        // Paths match only as identical strings, so another spelling of the same file escapes the
        // rule. The first matching rule decides.
        if (rule.path == path && rule.op == file_faults::operation::open) {
            *error = rule.error;
            return true;
        }
    }
    return false;
}

// Gives a freshly opened handle its faults. The system reuses descriptor numbers, so leftovers
// under the same number are erased first.
void attach_faults(const std::string& path, file_handle handle) {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    g_handle_faults.erase(handle);
    for (const auto& rule : g_rules) {
        if (rule.path == path && rule.op != file_faults::operation::open)
            g_handle_faults[handle].push_back({rule.op, rule.error, rule.after_bytes});
    }
}

// How many of `wanted` bytes an injected fault lets through: returns false with `*error`
// when the call must fail, else limits `*wanted` and counts it off.
bool apply_io_fault(file_handle handle, file_faults::operation op, std::uint32_t* wanted,
                    std::uint32_t* error) {
    // Nothing is deducted here: count_io does that after the system call, once the real byte count
    // is known. With after_bytes 10, a first write of 8 passes and leaves 2, a second write of 8
    // is cut to 2 and succeeds, and a third fails.
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    auto found = g_handle_faults.find(handle);
    if (found == g_handle_faults.end())
        return true;
    for (auto& fault : found->second) {
        if (fault.op != op)
            continue;
        // A call for zero bytes still succeeds after the allowance is used up.
        if (fault.remaining == 0 && *wanted > 0) {
            *error = fault.error;
            return false;
        }
        if (*wanted > fault.remaining)
            *wanted = static_cast<std::uint32_t>(fault.remaining);
    }
    return true;
}

// Deducts the bytes moved from the matching faults. The min stops the unsigned counter at 0
// instead of letting it wrap.
void count_io(file_handle handle, file_faults::operation op, std::uint32_t done) {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    auto found = g_handle_faults.find(handle);
    if (found == g_handle_faults.end())
        return;
    for (auto& fault : found->second) {
        if (fault.op == op)
            fault.remaining -= std::min<std::uint64_t>(fault.remaining, done);
    }
}

// The error an injected close fault gives, or none.
bool close_fault(file_handle handle, std::uint32_t* error) {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    const auto found = g_handle_faults.find(handle);
    if (found == g_handle_faults.end())
        return false;
    for (const auto& fault : found->second) {
        if (fault.op == file_faults::operation::close) {
            *error = fault.error;
            return true;
        }
    }
    return false;
}

void forget_faults(file_handle handle) {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    g_handle_faults.erase(handle);
}

// Windows tells a missing file (2) from a missing folder on the way (3); ENOENT does not.
bool parent_exists(const std::string& path) {
    // Cuts the path at its first NUL, so that the folder tested is the one open() saw.
    const std::string text(path.c_str());
    const std::size_t slash = text.find_last_of('/');
    // A bare name lies in the current folder, which counts as existing.
    if (slash == std::string::npos)
        return true;
    const std::string parent = slash == 0 ? "/" : text.substr(0, slash);
    struct stat info;
    return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Several errno values share one number, so the mapping cannot be reversed; values not listed come
// back as io_device.
std::uint32_t file_error_from_errno(int err) {
    switch (err) {
    case 0: return file_error::success;
    case ENOENT: return file_error::file_not_found;
    case ENOTDIR: return file_error::path_not_found;
    case EMFILE:
    case ENFILE: return file_error::too_many_open_files;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return file_error::access_denied;
    case EBADF: return file_error::invalid_handle;
    case ENOMEM: return file_error::not_enough_memory;
    case ETXTBSY:
    case EBUSY: return file_error::sharing_violation;
    case EEXIST: return file_error::file_exists;
    case EINVAL: return file_error::invalid_parameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return file_error::disk_full;
    case ENAMETOOLONG: return file_error::filename_too_long;
    case EIO: return file_error::io_device;
    default: return file_error::io_device;
    }
}

std::uint32_t last_file_error() { return t_last_error; }

file_handle create_file(const std::string& utf8_path, std::uint32_t access, std::uint32_t share,
                        file_disposition disposition) {
    // The file calls reset the number on entry, so after a success last_file_error gives success
    // and not an older failure.
    t_last_error = file_error::success;
    const std::uint32_t all_access = file_access_read | file_access_write;
    const std::uint32_t all_share = file_share_read | file_share_write | file_share_delete;
    // Refuses an access of 0 and unknown bits before anything is touched. For example, 0x4 is a
    // valid share bit but an invalid access.
    if (access == 0 || (access & ~all_access) != 0 || (share & ~all_share) != 0) {
        fail(file_error::invalid_parameter);
        return invalid_file_handle;
    }
    // Tested before the real open, so an injected failure neither creates nor truncates the file.
    std::uint32_t injected = 0;
    if (open_fault(utf8_path, &injected)) {
        fail(injected);
        return invalid_file_handle;
    }

    int flags = O_CLOEXEC;
    if (access == (file_access_read | file_access_write))
        flags |= O_RDWR;
    else if (access == file_access_write)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (disposition) {
    case file_disposition::open_existing: break;
    case file_disposition::open_always: flags |= O_CREAT; break;
    // O_EXCL makes open fail with EEXIST when the name is already taken, which the caller sees as
    // file_exists.
    case file_disposition::create_new: flags |= O_CREAT | O_EXCL; break;
    case file_disposition::create_always: flags |= O_CREAT | O_TRUNC; break;
    }
    // c_str(): like the Windows call, the path ends at its first NUL. Non-blocking only for
    // the open itself, which would otherwise wait for a peer when the path names a FIFO.
    const mode_t mode = (flags & O_CREAT) != 0 ? new_file_mode(utf8_path) : 0;
    int fd;
    do {
        fd = ::open(utf8_path.c_str(), flags | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // parent_exists calls stat, which can overwrite errno, so the open's value is kept first.
        const int err = errno;
        // ENXIO is what a non-blocking, write-only open of a FIFO without a reader gives. It maps
        // to access_denied, the same answer the S_ISFIFO test below gives for a FIFO that did
        // open.
        fail(err == ENOENT && !parent_exists(utf8_path) ? file_error::path_not_found
             : err == ENXIO                             ? file_error::access_denied
                                                        : file_error_from_errno(err));
        return invalid_file_handle;
    }
    // The open's own flags hold none that F_SETFL changes but the non-blocking one: set back to
    // them, without asking the handle first.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) || ::fcntl(fd, F_SETFL, flags) != 0) {
        ::close(fd);
        fail(file_error::access_denied);
        return invalid_file_handle;
    }
    // Rules are copied at this point only, so one injected later does not reach a handle that is
    // already open.
    attach_faults(utf8_path, fd);
    return fd;
}

bool read_file(file_handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) {
    t_last_error = file_error::success;
    if (done)
        *done = 0;
    if (handle < 0)
        return fail(file_error::invalid_handle);
    std::uint32_t injected = 0;
    // May lower count, in which case the read below succeeds with fewer bytes than asked for.
    if (!apply_io_fault(handle, file_faults::operation::read, &count, &injected))
        return fail(injected);
    ssize_t got;
    do {
        got = ::read(handle, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(file_error_from_errno(errno));
    // At end of file got is 0, so nothing is deducted and the call succeeds with *done at 0.
    count_io(handle, file_faults::operation::read, static_cast<std::uint32_t>(got));
    if (done)
        *done = static_cast<std::uint32_t>(got);
    return true;
}

bool write_file(file_handle handle, const void* buffer, std::uint32_t count, std::uint32_t* done) {
    t_last_error = file_error::success;
    if (done)
        *done = 0;
    if (handle < 0)
        return fail(file_error::invalid_handle);
    std::uint32_t injected = 0;
    if (!apply_io_fault(handle, file_faults::operation::write, &count, &injected))
        return fail(injected);
    // Like WriteFile on a disk file: keep writing until everything is written or the
    // system refuses; a refusal after some bytes still reports those bytes.
    const char* data = static_cast<const char*>(buffer);
    std::uint32_t written = 0;
    // Here count is what the faults let through, so a write cut short by injection ends as a
    // success with a smaller *done.
    while (written < count) {
        ssize_t put = ::write(handle, data + written, count - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // Kept before count_io and its locking run, so the error reported is the one write
            // gave.
            const int err = errno;
            count_io(handle, file_faults::operation::write, written);
            if (done)
                *done = written;
            return fail(file_error_from_errno(err));
        }
        // A write that takes nothing without an error ends the loop, since retrying might never
        // finish; the caller learns of it from the short *done.
        if (put == 0)
            break;
        written += static_cast<std::uint32_t>(put);
    }
    count_io(handle, file_faults::operation::write, written);
    if (done)
        *done = written;
    return true;
}

bool set_file_pointer(file_handle handle, std::int64_t distance, seek_origin origin,
                      std::int64_t* new_position) {
    t_last_error = file_error::success;
    if (handle < 0)
        return fail(file_error::invalid_handle);
    int whence = SEEK_SET;
    switch (origin) {
    case seek_origin::begin: whence = SEEK_SET; break;
    case seek_origin::current: whence = SEEK_CUR; break;
    case seek_origin::end: whence = SEEK_END; break;
    }
    const off_t result = ::lseek(handle, static_cast<off_t>(distance), whence);
    // lseek answers EINVAL when the target lies before the start, for example moving -20 from
    // position 10, so it becomes negative_seek here instead of invalid_parameter.
    if (result < 0)
        return fail(errno == EINVAL ? file_error::negative_seek : file_error_from_errno(errno));
    if (new_position)
        *new_position = static_cast<std::int64_t>(result);
    return true;
}

bool close_file(file_handle handle) {
    t_last_error = file_error::success;
    if (handle < 0)
        return fail(file_error::invalid_handle);
    std::uint32_t injected = 0;
    // Looked up before forget_faults erases the entry that holds it.
    const bool faulty = close_fault(handle, &injected);
    // Comes before close(): once the number is free, another thread's create_file may receive it
    // and attach its own faults, which a later erase would remove.
    forget_faults(handle);
    // The descriptor is gone after close() even when it reports EINTR or EIO: never retry.
    if (::close(handle) != 0 && errno != EINTR)
        return fail(file_error_from_errno(errno));
    // Reached when close() succeeded or was interrupted; a real close error has already been
    // returned and takes precedence over the injected one.
    return faulty ? fail(injected) : true;
}

namespace file_faults {

void inject(const std::string& utf8_path, operation op, std::uint32_t error,
            std::uint64_t after_bytes) {
    // Rules add up; injecting again for the same path and operation does not replace the earlier
    // rule.
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    g_rules.push_back({utf8_path, op, error, after_bytes});
}

void clear() {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    g_rules.clear();
    // Also lifts the faults from handles that are still open, so their next calls reach the system
    // unrestricted.
    g_handle_faults.clear();
}

}  // namespace file_faults

}  // namespace plat
