/*
 * Lets the presence of one desktop entry file per name stand for the start-up setting. Setting,
 * querying and removing all derive the path through autostart_entry_path, so they agree on the
 * file, and each answers false for an empty name.
 */
#include "platform/autostart.h"

#include "platform/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace plat {
namespace {

// Different names can share a file: "My App" and "my-app" both give "my-app".
QString file_stem(const QString& name) {
    QString stem;
    for (const QChar c : name.toLower()) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        stem.append(plain ? c : QLatin1Char('-'));
    }
    return stem;
}

}  // namespace

QString autostart_entry_path(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + file_stem(name) + QStringLiteral(".desktop");
}

bool autostart_contains(const QString& name) {
    return !name.isEmpty() && QFileInfo(autostart_entry_path(name)).isFile();
}

bool autostart_set(const QString& name, const QString& command) {
    if (name.isEmpty() || command.isEmpty()) {
        return false;
    }
    const QString path = autostart_entry_path(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    // The command is quoted as an Exec argument first, and that result is then escaped as an entry
    // value.
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") +
                          desktop_entry_value(name) + QStringLiteral("\nExec=") +
                          desktop_entry_value(desktop_exec_argument(command)) + QStringLiteral("\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // A failed write needs no check here: QSaveFile remembers it, and commit then returns false
    // and leaves the old entry in place.
    file.write(entry.toUtf8());
    return file.commit();
}

bool autostart_remove(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    const QString path = autostart_entry_path(name);
    // exists() follows links, so a dangling link is caught by isSymLink and still removed.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        return true;
    }
    return QFile::remove(path);
}

}  // namespace plat
