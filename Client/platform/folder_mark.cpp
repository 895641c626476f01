#include "platform/folder_mark.h"

#include "platform/private_folder.h"
#include "platform/user_config.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {
namespace {

const char* const mark_attribute = "user.kestro.folder";

std::atomic<bool> attributes_refused{false};

using folder_key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

// What tells one folder from another: its device and inode, and its birth time where the file
// system keeps one (an inode number freed by a removed folder can be given to a new one).
struct folder_identity {
    folder_key key;
    std::int64_t born_ns = 0;  // 0: not known

    bool same_folder_as(const folder_identity& now) const {
        return key == now.key && (born_ns == 0 || now.born_ns == 0 || born_ns == now.born_ns);
    }
};

std::string identity_text(const folder_identity& identity) {
    return std::to_string(identity.key.first) + " " + std::to_string(identity.key.second) + " " +
           std::to_string(identity.born_ns);
}

// "<id> <device> <inode> <birth>" (the birth in nanoseconds since 1970, 0 when not known); false
// for any other text.
bool parse_mark(const char* text, std::size_t length, std::int64_t& id, folder_identity& written_on) {
    const char* at = text;
    const char* end = text + length;
    const auto number = [&](auto& value) {
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || next == at) return false;
        at = next;
        return true;
    };
    const auto blank = [&] {
        if (at == end || *at != ' ') return false;
        ++at;
        return true;
    };
    return number(id) && id > 0 && blank() && number(written_on.key.first) && blank() &&
           number(written_on.key.second) && blank() && number(written_on.born_ns) &&
           written_on.born_ns >= 0 && at == end;
}

std::string record_line(const folder_identity& identity, std::int64_t id) {
    return identity_text(identity) + " " + std::to_string(id) + "\n";
}

// The marks that could not go into attributes: lines "<device> <inode> <birth> <id>" appended as
// they change, the last line of a folder holding, id 0 for a mark taken back. Rewritten whole
// when most of its lines are superseded.
class mark_record {
public:
    std::int64_t find(const folder_identity& identity) {
        std::lock_guard<std::mutex> lock(mutex_);
        load();
        const auto found = entries_.find(identity.key);
        if (found == entries_.end() || !found->second.written_on.same_folder_as(identity)) return 0;
        return found->second.id;
    }

    bool put(const folder_identity& identity, std::int64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        load();
        const auto found = entries_.find(identity.key);
        const bool held = found != entries_.end();
        if (id == 0 ? !held
                    : held && found->second.id == id && found->second.written_on.born_ns == identity.born_ns)
            return true;
        if (!append(identity, id)) return false;
        if (id == 0)
            entries_.erase(found);
        else
            entries_[identity.key] = {id, identity};
        if (lines_ > 2 * entries_.size() + 64) rewrite();
        return true;
    }

    void use_file(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        file_override_ = path;
        entries_.clear();
        lines_ = 0;
        loaded_ = false;
    }

private:
    struct entry {
        std::int64_t id = 0;
        folder_identity written_on;
    };

    std::string file() const {
        return file_override_.empty()
                   ? QFile::encodeName(user_config_file(QStringLiteral("folder_marks"))).toStdString()
                   : file_override_;
    }

    void load() {
        if (loaded_) return;
        loaded_ = true;
        std::ifstream in(file());
        std::string line;
        while (std::getline(in, line)) {
            ++lines_;
            std::istringstream fields(line);
            folder_identity identity;
            std::int64_t id = 0;
            if (!(fields >> identity.key.first >> identity.key.second >> identity.born_ns >> id)) continue;
            if (id > 0)
                entries_[identity.key] = {id, identity};
            else
                entries_.erase(identity.key);
        }
    }

    bool append(const folder_identity& identity, std::int64_t id) {
        const std::string path = file();
        if (!make_private_folder(
                QFile::encodeName(QFileInfo(QFile::decodeName(path.c_str())).absolutePath()).toStdString()))
            return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string line = record_line(identity, id);
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (written) ++lines_;
        return written;
    }

    // Into a new file renamed over the old one, so that a failure leaves the old lines.
    void rewrite() {
        const std::string path = file();
        const std::string fresh = path + ".new";
        const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        std::string text;
        for (const auto& [key, held] : entries_) text += record_line(held.written_on, held.id);
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const bool closed = ::close(fd) == 0;
        if (written && closed && std::rename(fresh.c_str(), path.c_str()) == 0) {
            lines_ = entries_.size();
        } else {
            ::unlink(fresh.c_str());
        }
    }

    std::mutex mutex_;
    std::string file_override_;
    bool loaded_ = false;
    std::map<folder_key, entry> entries_;
    std::size_t lines_ = 0;
};

mark_record& record() {
    static mark_record instance;
    return instance;
}

// One status call (symbolic links followed); false for anything but a folder.
bool identity_of_folder(const std::string& folder, folder_identity& identity) {
    struct statx st {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        !S_ISDIR(st.stx_mode))
        return false;
    identity.key = {static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino};
    identity.born_ns =
        (st.stx_mask & STATX_BTIME)
            ? static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
            : 0;
    return true;
}

// The attribute's id when it was written on this very folder.
std::int64_t attribute_mark(const std::string& folder, const folder_identity& identity) {
    if (attributes_refused) return 0;
    char value[96];
    const ssize_t got = ::getxattr(folder.c_str(), mark_attribute, value, sizeof value);
    std::int64_t id = 0;
    folder_identity written_on;
    if (got <= 0 || !parse_mark(value, static_cast<std::size_t>(got), id, written_on)) return 0;
    return written_on.same_folder_as(identity) ? id : 0;
}

std::int64_t mark_of(const std::string& folder, const folder_identity& identity) {
    if (const std::int64_t id = attribute_mark(folder, identity)) return id;
    return record().find(identity);
}

}  // namespace

std::int64_t folder_mark(const std::string& folder) {
    folder_identity identity;
    return identity_of_folder(folder, identity) ? mark_of(folder, identity) : 0;
}

bool set_folder_mark(const std::string& folder, std::int64_t id) {
    folder_identity identity;
    if (id <= 0 || !identity_of_folder(folder, identity)) return false;
    if (mark_of(folder, identity) == id) return true;
    const std::string text = std::to_string(id) + " " + identity_text(identity);
    if (!attributes_refused && ::setxattr(folder.c_str(), mark_attribute, text.data(), text.size(), 0) == 0) {
        // A mark recorded while the attribute could not be written is the attribute's now.
        record().put(identity, 0);
        return true;
    }
    // The attribute's own mark, left in place, would still be read first.
    if (attribute_mark(folder, identity) != 0) return false;
    return record().put(identity, id);
}

void set_folder_mark_attributes_refused(bool refused) { attributes_refused = refused; }

void set_folder_mark_record_file(const std::string& path) { record().use_file(path); }

}  // namespace plat
