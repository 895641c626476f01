/*
 * Sorts paths into local and remote by the magic number statfs reports for their file system. A
 * query folds the path, looks for an override under the mutex, and asks the system only when none
 * applies. The setters fold their keys the same way, so both sides compare in one form.
 */
#include "platform/drive_type.h"

#include "platform/path_keys.h"

#include <map>
#include <mutex>

#include <sys/vfs.h>

namespace plat {
namespace {

std::mutex knobs_mutex;
std::map<std::string, drive_kind> overrides;

bool remote_magic(unsigned long magic) {
    switch (magic) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
    case 0x564CUL:      // NCP
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
        return true;
    default:
        return false;
    }
}

}  // namespace

drive_kind drive_type(const std::string& path) {
    std::string p = folded_path(path);
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        const std::map<std::string, drive_kind>::value_type* best = nullptr;
        for (const auto& o : overrides) {
            // The longest matching override wins: with entries for /a and /a/b, the path /a/b/c
            // takes the kind of /a/b.
            if (at_or_below(p, o.first) && (!best || o.first.size() > best->first.size())) best = &o;
        }
        if (best) return best->second;
    }
    // A failed statfs, whatever the reason, moves one level up: /mnt/x/new, then /mnt/x, /mnt and
    // finally "/". A relative path without a slash ends the walk as unknown.
    while (!p.empty()) {
        struct statfs info {};
        if (::statfs(p.c_str(), &info) == 0) {
            return remote_magic(static_cast<unsigned long>(info.f_type)) ? drive_kind::remote
                                                                         : drive_kind::local;
        }
        if (p == "/") break;
        const auto slash = p.find_last_of('/');
        if (slash == std::string::npos) break;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    return drive_kind::unknown;
}

void set_drive_type_override(const std::string& path, drive_kind kind) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    if (kind == drive_kind::unknown) {
        overrides.erase(folded_path(path));
    } else {
        overrides[folded_path(path)] = kind;
    }
}

void clear_drive_type_overrides() {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    overrides.clear();
}

}  // namespace plat
