#pragma once

// The Linux helper installer's work: the Nautilus extension installed, updated, reported and
// removed for the user, over the verbs and exit codes of the Windows helper installer, which
// the client already speaks.
//
// The extension the program folder ships ("nautilus/": the Python side, its library, the
// emblems) is copied into the user's own folders, which Nautilus's Python extension module
// reads: $XDG_DATA_HOME/nautilus-python/extensions/ and the emblems into the user's hicolor
// icon theme. Nothing needs administrator rights, and there is no deferred update.

#include <filesystem>
#include <string>
#include <vector>

namespace linux_installer {

struct extension_layout {
    std::filesystem::path shipped;        // the program folder's "nautilus" folder
    std::filesystem::path data_home;      // the user's XDG_DATA_HOME
    std::filesystem::path extension_dir;  // where Nautilus looks for its extension modules
};

struct installed_file {
    std::filesystem::path source;
    std::filesystem::path target;
};

// Every file of the extension, shipped and installed; empty when the program folder ships no
// extension.
std::vector<installed_file> extension_files(const extension_layout& layout);

enum class extension_state { not_shipped, no_file_manager_support, absent, outdated, current };
extension_state state_of(const extension_layout& layout);

// Runs one verb and answers its exit code (1 to 13, as the Windows installer's).
int run_verb(const std::string& verb, const extension_layout& layout);

}  // namespace linux_installer
