/*
 * Keeps a folder's access entries as text lines in one extended attribute and reflects the current
 * user's denials on the mode bits. A caller reads the whole list, changes it with
 * merge_access_entry and writes it whole; write_access_list stores the text first and, for a
 * directory, then calls mirror_on_mode_bits. The bits that are cleared are recorded in a second
 * attribute on each entry. Injected failures are checked before the disk is touched, and they and
 * the cached user name each have a mutex of their own.
 */
#include "platform/rights_store.h"

#include "platform/path_keys.h"
#include "platform/system_info.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {
namespace {

const char* const acl_attribute = "user.kestro.acl";
const char* const removed_bits_attribute = "user.kestro.wbits";

// One injected failure; path is held folded, so it must be compared with a folded path.
struct list_failure {
    std::string path;
    bool on_read;
    bool on_write;
    std::uint32_t error;
};

std::mutex knobs_mutex;
std::vector<list_failure> failures;

// Returns the error of the first matching entry in the order of injection, or 0 when none matches.
std::uint32_t injected(const std::string& p, bool reading) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    const std::string x = folded_path(p);
    for (const auto& f : failures) {
        if (f.path == x && (reading ? f.on_read : f.on_write)) return f.error;
    }
    return 0;
}

// Records the error with its text and hands the code back, so that callers can return it in one
// step.
std::uint32_t fail(std::uint32_t code, const char* text) {
    set_last_error(code, QString::fromUtf8(text));
    return code;
}

// Text that is no octal number gives 0, and other bits are masked off: "664" gives 0220. A damaged
// record can thus add write bits but no others.
mode_t octal_bits(const std::string& text) {
    try {
        return static_cast<mode_t>(std::stoul(text, nullptr, 8)) & 0222;
    } catch (...) {
        return 0;
    }
}

bool unsupported(int error_number) { return error_number == ENOTSUP || error_number == EOPNOTSUPP; }

// One line per entry, the mask in hex and the inheritance in decimal: a deny of 0x116 with
// inheritance 3 becomes "deny 116 3 name". The trustee comes last because it may hold blanks.
std::string serialise(const access_list& entries) {
    std::ostringstream out;
    for (const auto& e : entries) {
        out << (e.deny ? "deny" : "allow") << ' ' << std::hex << e.mask << ' ' << std::dec
            << e.inheritance << ' ' << e.trustee << '\n';
    }
    return out.str();
}

access_list parse(const std::string& text) {
    access_list entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        access_entry e;
        fields >> kind >> std::hex >> e.mask >> std::dec >> e.inheritance;
        // A line with a missing number or an unknown kind is skipped, and the rest of the list is
        // still read.
        if (!fields || (kind != "deny" && kind != "allow")) continue;
        fields.get();  // the blank before the trustee, which may hold blanks itself
        std::getline(fields, e.trustee);
        e.deny = kind == "deny";
        entries.push_back(e);
    }
    return entries;
}

// Asks for the size first, then for the data. If the attribute grows in between, the second call
// fails with ERANGE; if it shrinks, the final resize cuts the text to what was read.
bool read_attribute(const std::string& p, const char* name, std::string& value, int& error) {
    error = 0;
    const ssize_t size = ::getxattr(p.c_str(), name, nullptr, 0);
    if (size < 0) {
        error = errno;
        return false;
    }
    value.assign(static_cast<size_t>(size), '\0');
    const ssize_t got = ::getxattr(p.c_str(), name, value.data(), value.size());
    if (got < 0) {
        error = errno;
        return false;
    }
    value.resize(static_cast<size_t>(got));
    return true;
}

// Clears the write bits of one entry, remembering them.
void take_write_bits(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return;
    const mode_t bits = st.st_mode & 0222;
    // With no write bit left there is nothing to take, and an earlier record stays as it is.
    if (bits == 0) return;
    std::string previous;
    int error = 0;
    mode_t kept = bits;
    if (read_attribute(p, removed_bits_attribute, previous, error)) {
        // Adds to the earlier record instead of replacing it: with "200" recorded and 0020 set
        // since, "220" is kept, so both bits can be restored.
        kept |= octal_bits(previous);
    }
    std::ostringstream text;
    text << std::oct << kept;
    // Bits taken without a record could never be given back.
    const std::string record = text.str();
    // Runs before chmod also because Linux wants write permission on a file to change its user
    // attributes.
    if (::setxattr(p.c_str(), removed_bits_attribute, record.data(), record.size(), 0) != 0) return;
    ::chmod(p.c_str(), st.st_mode & 07777 & ~0222);
}

// Puts back what take_write_bits removed.
void give_write_bits_back(const std::string& p) {
    std::string previous;
    int error = 0;
    // No record means that nothing was taken here, so the mode is left alone.
    if (!read_attribute(p, removed_bits_attribute, previous, error)) return;
    struct stat st {};
    // The bits are added to the present mode, so other mode changes made meanwhile survive. The
    // record is removed after this, when the entry is writable again.
    if (::stat(p.c_str(), &st) == 0) {
        ::chmod(p.c_str(), (st.st_mode & 07777) | octal_bits(previous));
    }
    ::removexattr(p.c_str(), removed_bits_attribute);
}

// The current user's entries deny writing on the folder and, inherited, on its direct files.
void mirror_on_mode_bits(const std::string& folder, const access_list& entries) {
    const std::string me = current_trustee();
    // One shared bit with access_mask::write is enough: a deny of 0x10 blocks writing, while a
    // deny of delete_self alone (0x10000) does not. Allow entries and other trustees play no part.
    const bool writable = std::none_of(entries.begin(), entries.end(), [&](const access_entry& e) {
        return e.deny && e.trustee == me && (e.mask & access_mask::write);
    });
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = folder + "/" + name;
            struct stat st {};
            // lstat keeps symbolic links out; chmod would follow them and change a file elsewhere.
            // Subfolders are left out too.
            if (::lstat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(child);
        }
        ::closedir(dir);
    }
    if (writable) {
        give_write_bits_back(folder);
        for (const auto& f : files) give_write_bits_back(f);
    } else {
        for (const auto& f : files) take_write_bits(f);
        take_write_bits(folder);
    }
}

std::mutex trustee_mutex;
uid_t trustee_uid = 0;
std::string trustee_known;  // the name of trustee_uid; empty until read
std::atomic<int> trustee_look_ups{0};

}  // namespace

// Each look-up reads the user database from the start, and the rights guard asks at every
// download, delete and folder creation: the name is read once for the effective user, again
// when that changes; a look-up that fails is tried again at the next call.
std::string current_trustee() {
    const uid_t uid = ::geteuid();
    std::lock_guard<std::mutex> lock(trustee_mutex);
    // The empty check is needed for root, whose id equals the initial trustee_uid of 0.
    if (trustee_known.empty() || trustee_uid != uid) {
        ++trustee_look_ups;
        QString name;
        // The substitute, such as "uid:1000", is returned without being cached.
        if (!current_user_name(name) || name.isEmpty()) return "uid:" + std::to_string(uid);
        trustee_known = name.toStdString();
        trustee_uid = uid;
    }
    return trustee_known;
}

int trustee_name_look_ups() { return trustee_look_ups.load(); }

// out is emptied first, so after a failure it looks like a folder without entries; the return code
// alone tells the two apart.
std::uint32_t read_access_list(const std::string& path, access_list& out) {
    out.clear();
    if (const std::uint32_t code = injected(path, true)) return fail(code, "Access list read refused.");
    // The attribute's read resolves the path as a status look would, and says the same when
    // nothing is there: every move guards two folders, so no look is made first.
    std::string text;
    int error = 0;
    if (!read_attribute(path, acl_attribute, text, error)) {
        // No attribute, or a file system that keeps none, counts as an empty list and not as an
        // error.
        if (error == ENODATA || unsupported(error)) return 0;
        set_last_error_from_errno(error);
        return error == ENOENT ? error_code::file_not_found : windows_error_from_errno(error);
    }
    out = parse(text);
    return 0;
}

std::uint32_t write_access_list(const std::string& path, const access_list& entries) {
    if (const std::uint32_t code = injected(path, false)) return fail(code, "Access list write refused.");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        set_last_error_from_errno(errno);
        return errno == ENOENT ? error_code::file_not_found : windows_error_from_errno(errno);
    }
    int result;
    if (entries.empty()) {
        result = ::removexattr(path.c_str(), acl_attribute);
        // The attribute was not there to remove, so the folder already has the wanted empty list.
        if (result != 0 && errno == ENODATA) result = 0;
    } else {
        const std::string text = serialise(entries);
        result = ::setxattr(path.c_str(), acl_attribute, text.data(), text.size(), 0);
    }
    if (result != 0) {
        // Saved at once, since later calls may change errno.
        const int error = errno;
        if (unsupported(error)) {
            // Nothing can be stored there, so an empty list is already what the folder has.
            if (entries.empty()) {
                set_last_error(0);
                return 0;
            }
            return fail(50, "The file system does not keep access entries.");
        }
        set_last_error_from_errno(error);
        return windows_error_from_errno(error);
    }
    // Reached only after the list was stored, so a failed write leaves the mode bits alone.
    if (S_ISDIR(st.st_mode)) mirror_on_mode_bits(path, entries);
    set_last_error(0);
    return 0;
}

// Keeps the deny entries in front of the allow entries, provided the list came in that order. A
// deny leaves the trustee's allow entries as they are, while a grant also cuts down the trustee's
// denials.
void merge_access_entry(access_list& entries, const access_entry& entry) {
    if (entry.mask == 0) return;  // denies or grants nothing
    const auto same_trustee = [&](const access_entry& e) {
        return e.trustee == entry.trustee && e.inheritance == entry.inheritance;
    };
    if (entry.deny) {
        for (auto& e : entries) {
            if (e.deny && same_trustee(e)) {
                e.mask |= entry.mask;
                return;
            }
        }
        // With no allow entry this is end(), and the deny is appended.
        const auto first_allow =
            std::find_if(entries.begin(), entries.end(), [](const access_entry& e) { return !e.deny; });
        entries.insert(first_allow, entry);
        return;
    }
    // Inheritance is not compared here, so a grant clears its bits from each deny entry of the
    // trustee: a deny of 0x116 after a grant of 0x16 keeps 0x100.
    for (auto& e : entries) {
        if (e.deny && e.trustee == entry.trustee) e.mask &= ~entry.mask;
    }
    // A deny without bits would be stored but refuse nothing.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const access_entry& e) { return e.deny && e.mask == 0; }),
                  entries.end());
    for (auto& e : entries) {
        if (!e.deny && same_trustee(e)) {
            e.mask |= entry.mask;
            return;
        }
    }
    entries.push_back(entry);
}

// Failures add up until clear_access_list_failures; a second one for the same path and direction
// is hidden by the first.
void inject_access_list_failure(const std::string& path, bool on_read, bool on_write,
                                std::uint32_t error) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    failures.push_back({folded_path(path), on_read, on_write, error});
}

void clear_access_list_failures() {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    failures.clear();
}

}  // namespace plat
