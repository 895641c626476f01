/*
 * Takes a dump from path pattern to filled file, with a dump_target doing the actual writing. The
 * content is requested only after the file was created, and failures end in the log, not in a
 * return value.
 */
#include "dump_file.h"

#include "local_time.h"
#include "log.h"

#include <system_error>

namespace helpers {

namespace fs = std::filesystem;

std::string dump_timestamp() {
    const std::tm now = local_now();
    char text[32];
    // Dashes stand between the time's parts because a Windows file name cannot hold a colon.
    return std::string(text, std::strftime(text, sizeof text, "%d-%m-%y %H-%M-%S", &now));
}

fs::path dump_file_name(const fs::path& pattern, const std::string& timestamp) {
    const fs::path::string_type marker = fs::path("<TIME>").native();
    const fs::path::string_type stamp = fs::path(timestamp).native();
    return fs::path(replace_all(pattern.native(), marker, stamp));
}

void write_dump_file(const fs::path& pattern, dump_target& target) {
    const fs::path file = dump_file_name(pattern, dump_timestamp());
    LogEntry(level_info) << "Création dossier dump : " << file;
    std::error_code error;
    // The error is not examined here: without its folder the file cannot be created, and that is
    // logged next.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), error);
    if (!target.create(file)) {
        LogEntry(level_error) << "Error création fichier dump";
        return;
    }
    LogEntry(level_info) << "Écriture minidump";
    if (target.write_content())
        LogEntry(level_info) << "Minidump écrit";
    else
        LogEntry(level_warn) << "Impossible d'écrire le minidump";
}

bool offer_to_dump(unsigned long callback_type, std::uint32_t* module_write_flags) {
    constexpr unsigned long module_callback = 0;
    constexpr unsigned long include_module_callback = 4;
    constexpr std::uint32_t write_module = 0x1;
    constexpr std::uint32_t referenced_by_memory = 0x10;
    if (callback_type == module_callback) {
        // Only the image bit is cleared: flags 0x3 become 0x2, while 0x11 stays as it is because
        // memory refers to the module.
        if (module_write_flags && !(*module_write_flags & referenced_by_memory)) *module_write_flags &= ~write_module;
        return true;
    }
    return callback_type <= include_module_callback;
}

}  // namespace helpers
