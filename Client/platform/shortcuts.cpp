#include "platform/shortcuts.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>

namespace plat {
namespace {

const QString group = QStringLiteral("Shortcut");

std::mutex knobs_mutex;
std::string links_override;

QString q(const std::string& text) {
    return QString::fromUtf8(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

bool write_shortcut(const std::string& path, const shortcut_data& data) {
    const QString file = q(path);
    if (QFileInfo(file).isDir()) return false;
    // QSettings writes through a temporary file and a rename, so a reader never sees half a
    // shortcut.
    QSettings settings(file, QSettings::IniFormat);
    settings.clear();
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("Target"), q(data.target));
    settings.setValue(QStringLiteral("Description"), q(data.description));
    if (!data.icon_file.empty()) {
        settings.setValue(QStringLiteral("IconFile"), q(data.icon_file));
        settings.setValue(QStringLiteral("IconIndex"), data.icon_index);
    }
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError && QFileInfo::exists(file);
}

bool read_shortcut(const std::string& path, shortcut_data& data) {
    const QString file = q(path);
    if (!QFileInfo(file).isFile()) return false;
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return false;
    settings.beginGroup(group);
    if (!settings.contains(QStringLiteral("Target"))) return false;
    data.target = settings.value(QStringLiteral("Target")).toString().toStdString();
    data.description = settings.value(QStringLiteral("Description")).toString().toStdString();
    data.icon_file = settings.value(QStringLiteral("IconFile")).toString().toStdString();
    data.icon_index = settings.value(QStringLiteral("IconIndex"), 0).toInt();
    return true;
}

bool write_folder_icon(const std::string& folder, const std::string& icon_file, int icon_index) {
    if (!QFileInfo(q(folder)).isDir()) return false;
    QSaveFile file(QDir(q(folder)).filePath(QStringLiteral("desktop.ini")));
    if (!file.open(QIODevice::WriteOnly)) return false;
    const std::string text = "[.ShellClassInfo]\r\nIconResource=" + icon_file + "," +
                             std::to_string(icon_index) + "\r\n";
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::string local_app_data_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
}

std::string links_folder() {
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        if (!links_override.empty()) return links_override;
    }
    const std::string data = local_app_data_folder();
    if (data.empty()) return std::string();
    // Windows always has this folder; the emulated one is made on first use.
    const std::string links = data + "/Kestrova Derav/Links";
    QDir().mkpath(q(links));
    return links;
}

void set_links_folder(const std::string& path) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    links_override = path;
}

}  // namespace plat
