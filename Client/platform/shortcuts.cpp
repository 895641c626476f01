/*
 * Stores shortcuts as small INI files through QSettings, and sets or clears a folder's icon by
 * running gio as a child process. Writing and reading share the group and key names, so both sides
 * must change together. Setting and clearing an icon build the URI with the same helper, which
 * lets clearing recognise what setting stored. Two override texts behind one mutex replace the gio
 * program and the links folder; while empty, the standard places are used.
 */
#include "platform/shortcuts.h"

#include <QDir>
#include <QProcess>
#include <QUrl>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>

namespace plat {
namespace {

const QString group = QStringLiteral("Shortcut");

// Guards links_override and also gio_override further down; held only to copy or assign them, not
// while gio runs.
std::mutex knobs_mutex;
std::string links_override;

QString q(const std::string& text) {
    return QString::fromUtf8(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

bool write_shortcut(const std::string& path, const shortcut_data& data) {
    const QString file = q(path);
    // A folder is refused here because the exists test at the end would accept one too.
    if (QFileInfo(file).isDir()) return false;
    // QSettings writes through a temporary file and a rename, so a reader never sees half a
    // shortcut.
    QSettings settings(file, QSettings::IniFormat);
    // QSettings loads what the file already holds; without this an old IconFile would survive a
    // rewrite that has no icon.
    settings.clear();
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("Target"), q(data.target));
    settings.setValue(QStringLiteral("Description"), q(data.description));
    if (!data.icon_file.empty()) {
        settings.setValue(QStringLiteral("IconFile"), q(data.icon_file));
        settings.setValue(QStringLiteral("IconIndex"), data.icon_index);
    }
    settings.endGroup();
    // Forces the write now, so that status() reports its result; otherwise it could wait for the
    // destructor.
    settings.sync();
    return settings.status() == QSettings::NoError && QFileInfo::exists(file);
}

bool read_shortcut(const std::string& path, shortcut_data& data) {
    const QString file = q(path);
    // QSettings takes a missing file for empty settings without an error, so absence has to be
    // tested here.
    if (!QFileInfo(file).isFile()) return false;
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return false;
    settings.beginGroup(group);
    // Target marks the file as a shortcut. Nothing is stored in data before this test, so a false
    // return leaves the caller's values as they were.
    if (!settings.contains(QStringLiteral("Target"))) return false;
    data.target = settings.value(QStringLiteral("Target")).toString().toStdString();
    data.description = settings.value(QStringLiteral("Description")).toString().toStdString();
    data.icon_file = settings.value(QStringLiteral("IconFile")).toString().toStdString();
    data.icon_index = settings.value(QStringLiteral("IconIndex"), 0).toInt();
    return true;
}

namespace {

constexpr int gio_wait_ms = 10'000;
const QString custom_icon = QStringLiteral("metadata::custom-icon");

std::string gio_override;

QString gio_program() {
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        if (!gio_override.empty()) return q(gio_override);
    }
    return QStandardPaths::findExecutable(QStringLiteral("gio"));
}

// Runs gio by absolute path; false when it is missing, fails or does not end in time.
bool run_gio(const QStringList& arguments, QByteArray* output = nullptr) {
    const QString program = gio_program();
    if (program.isEmpty()) return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // Also false when the program could not start. After a timeout the child is killed and given
    // one more second to end, so a call can block for about 11 seconds.
    if (!process.waitForFinished(gio_wait_ms)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output) *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString icon_uri(const std::string& icon_file) {
    return QString::fromUtf8(QUrl::fromLocalFile(QDir::cleanPath(q(icon_file))).toEncoded());
}

}  // namespace

bool set_folder_icon(const std::string& folder, const std::string& icon_file) {
    if (!QFileInfo(q(folder)).isDir()) return false;
    return run_gio({QStringLiteral("set"), QStringLiteral("-t"), QStringLiteral("string"), q(folder), custom_icon,
                    icon_uri(icon_file)});
}

bool clear_folder_icon(const std::string& folder, const std::string& icon_file) {
    QByteArray shown;
    if (!run_gio({QStringLiteral("info"), QStringLiteral("-a"), custom_icon, q(folder)}, &shown)) return false;
    // Compared as a whole output line, indent included, so the icon "/a/i.png" does not match a
    // folder showing "/a/i.png.bak".
    const QByteArray line = "  " + custom_icon.toUtf8() + ": " + icon_uri(icon_file).toUtf8();
    // No icon, or a different one, leaves nothing to undo and counts as success.
    if (!shown.split('\n').contains(line)) return true;
    return run_gio({QStringLiteral("set"), QStringLiteral("-t"), QStringLiteral("unset"), q(folder), custom_icon});
}

void set_gio_program(const std::string& program) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    gio_override = program;
}

std::string local_app_data_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
}

std::string links_folder() {
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        // An override is returned as it stands; only the default folder is created.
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
