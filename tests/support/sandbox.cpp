#include "support/sandbox.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kestro_test {
namespace {

std::string& root_storage() {
    static std::string root;
    return root;
}

}  // namespace

void create_sandbox() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestro-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create the test sandbox under " + pattern);
    }
    root_storage() = pattern;
    namespace fs = std::filesystem;
    const fs::path root(pattern);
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
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        setenv(place.var, dir.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void remove_sandbox() {
    if (root_storage().empty() || std::getenv("KESTRO_KEEP_SANDBOX")) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_storage(), ignored);
}

const std::string& sandbox_root() { return root_storage(); }

std::string make_temp_dir(const std::string& hint) {
    static std::atomic<int> counter{0};
    const std::filesystem::path dir =
        std::filesystem::path(root_storage()) / "work" / (hint + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string source_dir() { return KESTRO_SOURCE_DIR; }

}  // namespace kestro_test
