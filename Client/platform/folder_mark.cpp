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
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {
namespace {

const char* const mark_attribute = "user.kestro.folder";

std::atomic<bool> attributes_refused{false};

using folder_key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

struct mark {
    std::int64_t id = 0;
    folder_key written_on;
};

// "<id> <device> <inode>"; false for any other text.
bool parse_mark(const char* text, std::size_t length, mark& out) {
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
    return number(out.id) && out.id > 0 && blank() && number(out.written_on.first) && blank() &&
           number(out.written_on.second) && at == end;
}

std::string mark_text(std::int64_t id, const folder_key& key) {
    return std::to_string(id) + " " + std::to_string(key.first) + " " + std::to_string(key.second);
}

std::string record_line(const folder_key& key, std::int64_t id) {
    return std::to_string(key.first) + " " + std::to_string(key.second) + " " + std::to_string(id) + "\n";
}

// The marks that could not go into attributes: lines "<device> <inode> <id>" appended as they
// change, the last line of a folder holding, id 0 for a mark taken back. Rewritten whole when
// most of its lines are superseded.
class mark_record {
public:
    std::int64_t find(const folder_key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        load();
        const auto found = entries_.find(key);
        return found == entries_.end() ? 0 : found->second;
    }

    bool put(const folder_key& key, std::int64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        load();
        const auto found = entries_.find(key);
        if (id == 0 ? found == entries_.end() : found != entries_.end() && found->second == id) return true;
        if (!append(key, id)) return false;
        if (id == 0)
            entries_.erase(found);
        else
            entries_[key] = id;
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
            folder_key key;
            std::int64_t id = 0;
            if (!(fields >> key.first >> key.second >> id)) continue;
            if (id > 0)
                entries_[key] = id;
            else
                entries_.erase(key);
        }
    }

    bool append(const folder_key& key, std::int64_t id) {
        const std::string path = file();
        if (!make_private_folder(
                QFile::encodeName(QFileInfo(QFile::decodeName(path.c_str())).absolutePath()).toStdString()))
            return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string line = record_line(key, id);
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
        for (const auto& [key, id] : entries_) text += record_line(key, id);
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
    std::map<folder_key, std::int64_t> entries_;
    std::size_t lines_ = 0;
};

mark_record& record() {
    static mark_record instance;
    return instance;
}

bool folder_key_of(const std::string& folder, folder_key& key) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    key = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

// The attribute's id when it was written on this very folder.
std::int64_t attribute_mark(const std::string& folder, const folder_key& key) {
    if (attributes_refused) return 0;
    char value[80];
    const ssize_t got = ::getxattr(folder.c_str(), mark_attribute, value, sizeof value);
    mark read;
    if (got <= 0 || !parse_mark(value, static_cast<std::size_t>(got), read)) return 0;
    return read.written_on == key ? read.id : 0;
}

std::int64_t mark_of(const std::string& folder, const folder_key& key) {
    if (const std::int64_t id = attribute_mark(folder, key)) return id;
    return record().find(key);
}

}  // namespace

std::int64_t folder_mark(const std::string& folder) {
    folder_key key;
    return folder_key_of(folder, key) ? mark_of(folder, key) : 0;
}

bool set_folder_mark(const std::string& folder, std::int64_t id) {
    folder_key key;
    if (id <= 0 || !folder_key_of(folder, key)) return false;
    if (mark_of(folder, key) == id) return true;
    const std::string text = mark_text(id, key);
    if (!attributes_refused && ::setxattr(folder.c_str(), mark_attribute, text.data(), text.size(), 0) == 0) {
        // A mark recorded while the attribute could not be written is the attribute's now.
        record().put(key, 0);
        return true;
    }
    // The attribute's own mark, left in place, would still be read first.
    if (attribute_mark(folder, key) != 0) return false;
    return record().put(key, id);
}

void set_folder_mark_attributes_refused(bool refused) { attributes_refused = refused; }

void set_folder_mark_record_file(const std::string& path) { record().use_file(path); }

}  // namespace plat
