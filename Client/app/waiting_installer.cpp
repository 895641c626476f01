#include "app/waiting_installer.h"

#include <QFileInfo>
#include <QString>

#include <mutex>

namespace {

std::mutex mutex;
std::optional<waiting_installer> waiting;

}  // namespace

void set_waiting_installer(const waiting_installer& installer) {
    std::lock_guard<std::mutex> lock(mutex);
    waiting = installer;
}

void clear_waiting_installer() {
    std::lock_guard<std::mutex> lock(mutex);
    waiting.reset();
}

std::optional<waiting_installer> current_waiting_installer() {
    std::optional<waiting_installer> found;
    {
        std::lock_guard<std::mutex> lock(mutex);
        found = waiting;
    }
    // The user may have run it and removed it, or an update check emptied the folder.
    if (found && !QFileInfo(QString::fromStdString(found->path)).isFile()) return std::nullopt;
    return found;
}
