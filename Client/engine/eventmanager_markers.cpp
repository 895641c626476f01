// The marker file of a synchronised folder: put back when the user deletes it, deleted when a
// marker of another folder arrives (a folder copied in from elsewhere).

#include "engine/eventmanager.h"

#include "engine/folder_tree_registry.h"
#include "engine/marker_files.h"
#include "filesystem/genericfilesystem.h"
#include "platform/hidden_attribute.h"

#include <QFile>

void EventManager::handleMarkerEvent(const LocalEventEntity& event) {
    const QString path = QString::fromStdString(event.path);
    if (event.type == LocalElementDeleted) {
        {
            std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
            if (clientDeletedFiles.contains(path, Qt::CaseSensitive)) return;
        }
        QFile marker(path);
        if (!marker.open(QIODevice::ReadWrite)) return;
        marker.close();
        if (!plat::hidden_mark(event.path)) plat::set_hidden_attribute(event.path, true);
        return;
    }
    if (event.type != LocalElementCreated) return;
    const std::string folder = genericfilesystem::parent_path_utf8(event.path);
    const std::int64_t folder_id =
        folder_tree_registry::instance()->id_by_path(event.taskId, folder, false, true, 0);
    if (marker_folder_id(genericfilesystem::file_name_utf8(event.path)) == folder_id) return;
    {
        std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
        clientDeletedFiles.append(path);
    }
    QFile::remove(path);
}
