/*
 * Walks the folder's subtree with a Qt directory iterator and returns the paths that pass its
 * filters, each flagged as file or not.
 */
#include "engine/synced_entries.h"

#include "engine/folder_markers.h"
#include "filesystem/symbolic_links.h"
#include "platform/hidden_attribute.h"

#include <QDirIterator>
#include <QString>

std::vector<synced_entry> synced_entries_below(const std::string& folder) {
    std::vector<synced_entry> out;
    QDirIterator it(QString::fromStdString(folder), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        if (is_marker_path(path) || plat::hidden_mark(path)) continue;
        // Tested before the push because isFile() follows a link, so one to a file would count as
        // a file.
        if (it.fileInfo().isSymLink()) {
            report_skipped_link(path);
            continue;
        }
        out.push_back({path, it.fileInfo().isFile()});
    }
    return out;
}
