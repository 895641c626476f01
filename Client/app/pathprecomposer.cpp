/*
 * Finds files and folders whose names are not in composed Unicode form (NFC) and, on request,
 * renames them. It works on a full list of paths, logs each name that differs, and goes on to the
 * next entry when a rename fails.
 */
#include "app/local_maintenance.h"

#include "app/maintenance_frame.h"
#include "core/logger.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "filesystem/genericfilesystem.h"

#include <QDirIterator>

#include <string>
#include <vector>

void pathprecomposer::run(int argc, char** argv) {
    // Three words only report; a fourth, whatever it says, turns renaming on.
    if (argc != 3 && argc != 4) return;
    maintenance::log_key("TL2_PATH_PRECOMPOSITION_HEADER", loglevel::info);
    const std::string folder = argv[2];
    translations* texts = translations::instance();
    if (folder.empty()) {
        maintenance::log_key("TL2_PROCEDURE_INVALID_ARGS", loglevel::error);
        maintenance::close_routine();
        return;
    }
    // Every path is collected before the first rename.
    std::vector<std::string> entries;
    QDirIterator walk(QString::fromStdString(folder),
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) entries.push_back(walk.next().toStdString());
    // No return is needed: the loop below has nothing to do and the closing line is still written.
    if (entries.empty())
        maintenance::log_line(texts->tr("TL2_PATH_PRECOMPOSITION_DIRECTORY_SEEMS_EMPTY", folder), loglevel::error);

    const bool rename = argc == 4;
    for (const std::string& entry : entries) {
        // Only the last component is compared. An "e" followed by U+0301 (3 bytes in UTF-8)
        // composes to U+00E9 (2 bytes) and so counts as a difference, while a plain ASCII name is
        // skipped.
        const std::string name = genericfilesystem::file_name_utf8(entry);
        const std::string composed = normalize_nfc(name);
        if (composed == name) continue;
        maintenance::log_line(texts->tr("TL2_PATH_PRECOMPOSITION_ELEMENT_FOUND", entry), loglevel::info);
        if (!rename) continue;
        const std::string destination = genericfilesystem::parent_path_utf8(entry) + "/" + composed;
        std::int32_t failure = 0;
        if (genericfilesystem::exists_utf8(destination))
            maintenance::log_line(texts->tr("TL2_PATH_PRECOMPOSITION_DESTINATION_EXISTS", entry), loglevel::error);
        else if (!genericfilesystem::move_no_replace(entry, destination, failure))
            maintenance::log_line(texts->tr("TL2_PATH_PRECOMPOSITION_MOVE_ERROR", entry), loglevel::error);
    }
    maintenance::close_routine();
}
