/*
 * Gives the test process a private folder tree and points its home, configuration and
 * temporary-file variables there. create_sandbox() must run before make_temp_dir() and before code
 * that reads those variables; the root path it stores is shared by the other functions. An owner
 * file with pid and start time lets a later run tell an abandoned sandbox from one in use.
 */
#include "support/sandbox.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kestro_test {
namespace {

std::string& root_storage() {
    static std::string root;
    return root;
}

constexpr const char* owner_file = "owner";

}  // namespace

std::string process_identity(long pid) {
    // The start time (field 22 of stat) tells a live process from a later one given its pid.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return {};
    // The process name stands in parentheses and may itself hold spaces or ")", so the last one is
    // searched for. Two characters on, the text starts at field 3.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) return std::to_string(pid) + " " + field;
    }
    return {};
}

void remove_abandoned_sandboxes(const std::string& base) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(base, error)) {
        if (entry.path().filename().string().rfind("kestro-test-", 0) != 0) continue;
        std::ifstream in(entry.path() / owner_file);
        long pid = 0;
        std::string started;
        // No owner: being made, kept on purpose, or not ours to judge.
        if (!(in >> pid >> started)) continue;
        const std::string identity = process_identity(pid);
        // With "4321 98765" on file, a process 4321 that started at 120000 is a different one, so
        // the folder is removed.
        if (identity == std::to_string(pid) + " " + started) continue;
        // A process whose stat cannot be read may still live.
        if (identity.empty() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

void create_sandbox() {
    const char* base_variable = std::getenv("TMPDIR");
    const std::string base = base_variable && *base_variable ? base_variable : "/tmp";
    // Uses the original TMPDIR, which is redirected further down.
    remove_abandoned_sandboxes(base);
    std::string pattern = base + "/kestro-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create the test sandbox under " + pattern);
    }
    root_storage() = pattern;
    namespace fs = std::filesystem;
    const fs::path root(pattern);
    // Without an owner file, later runs skip this folder, so a kept sandbox stays.
    if (!std::getenv("KESTRO_KEEP_SANDBOX")) std::ofstream(root / owner_file) << process_identity(::getpid());
    const struct { const char* var; const char* sub; } places[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& place : places) {
        const fs::path dir = root / place.sub;
        fs::create_directories(dir);
        // Set explicitly because the mode given at creation depends on the umask.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        setenv(place.var, dir.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void remove_sandbox() {
    // An empty root means no sandbox was made, so there is nothing to delete.
    if (root_storage().empty() || std::getenv("KESTRO_KEEP_SANDBOX")) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_storage(), ignored);
}

const std::string& sandbox_root() { return root_storage(); }

std::string make_temp_dir(const std::string& hint) {
    // The counter keeps folders with the same hint apart, also between threads: "log-1", then
    // "log-2".
    static std::atomic<int> counter{0};
    const std::filesystem::path dir =
        std::filesystem::path(root_storage()) / "work" / (hint + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string source_dir() { return KESTRO_SOURCE_DIR; }

}  // namespace kestro_test
