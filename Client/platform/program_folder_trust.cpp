#include "platform/program_folder_trust.h"

#include "platform/system_info.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace plat {
namespace {

namespace fs = std::filesystem;

// Whether the group holds no one but the effective user (a Debian user's private group).
bool group_is_only_ours(gid_t group_id) {
    const uid_t self = geteuid();
    QString me;
    if (!current_user_name(me)) return false;
    const std::string my_name = me.toStdString();
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(group_id, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (my_name != *member) return false;
    // Nobody else has it as their own group: the user list is read through its own stream, so
    // that no other caller's walk of it is disturbed.
    FILE* users = std::fopen("/etc/passwd", "re");
    if (!users) return false;
    bool alone = true;
    passwd user{};
    passwd* read = nullptr;
    while (fgetpwent_r(users, &user, buffer.data(), buffer.size(), &read) == 0 && read)
        if (read->pw_gid == group_id && read->pw_uid != self) alone = false;
    std::fclose(users);
    return alone;
}

// Why others could change the entry; empty when they cannot.
std::string mode_reason(const std::string& path, const struct stat& info, bool above) {
    const uid_t self = geteuid();
    if (info.st_uid != 0 && info.st_uid != self)
        return "\"" + path + "\" appartient a un autre utilisateur (uid " + std::to_string(info.st_uid) + ")";
    const bool sticky_folder = above && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
    if ((info.st_mode & S_IWOTH) && !sticky_folder)
        return "\"" + path + "\" est modifiable par tous les utilisateurs";
    if ((info.st_mode & S_IWGRP) && !sticky_folder && info.st_gid != 0 && !group_is_only_ours(info.st_gid))
        return "\"" + path + "\" est modifiable par le groupe " + std::to_string(info.st_gid);
    return {};
}

// `own_levels` entries from the end are the program and its folder: there a sticky bit is no
// help, since anyone could still add the helper that is missing.
std::string chain_reason(const fs::path& real, int own_levels) {
    for (fs::path entry = real;; entry = entry.parent_path()) {
        struct stat info {};
        if (::stat(entry.c_str(), &info) != 0)
            return "\"" + entry.string() + "\" illisible : " + std::strerror(errno);
        const std::string reason = mode_reason(entry.string(), info, --own_levels < 0);
        if (!reason.empty()) return reason;
        if (entry == entry.root_path() || entry.parent_path() == entry) return {};
    }
}

std::string canonical_reason(const std::string& path, fs::path& real) {
    std::error_code error;
    real = fs::canonical(fs::path(path), error);
    if (error) return "\"" + path + "\" introuvable : " + error.message();
    return {};
}

}  // namespace

std::string untrusted_folder_reason(const std::string& folder) {
    fs::path real;
    std::string reason = canonical_reason(folder, real);
    return reason.empty() ? chain_reason(real, 1) : reason;
}

std::string untrusted_program_reason(const std::string& program) {
    std::error_code error;
    if (!fs::exists(fs::path(program), error)) {
        // Judged where it would be made: the nearest folder that is there.
        fs::path folder = fs::absolute(fs::path(program), error).parent_path();
        while (!folder.empty() && folder != folder.root_path() && !fs::exists(folder, error))
            folder = folder.parent_path();
        return untrusted_folder_reason(folder.empty() ? std::string("/") : folder.string());
    }
    fs::path real;
    std::string reason = canonical_reason(program, real);
    return reason.empty() ? chain_reason(real, 2) : reason;
}

}  // namespace plat
