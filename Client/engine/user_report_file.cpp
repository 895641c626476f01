/*
 * Fixes the report's name when built, makes the desktop folder and file on the first line written,
 * and flushes line by line so a crash of the program loses little.
 */
#include "engine/user_report_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString user_desktop_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/";
}

user_report_file::user_report_file(const QString& prefix, const QString& stamp_format)
    : file_(user_desktop_folder() + prefix + QDateTime::currentDateTime().toString(stamp_format) + ".txt") {}

user_report_file::~user_report_file() { file_.close(); }

bool user_report_file::write_line(const std::string& line) {
    if (!file_.isOpen()) {
        QDir().mkpath(QFileInfo(file_).absolutePath());
        // Truncate empties a file already there; a line written after discard() therefore starts a
        // fresh file, mark included.
        if (!file_.open(QIODevice::ReadWrite | QIODevice::Truncate)) return false;
        file_.write("\xEF\xBB\xBF");
    }
    const std::string text = line + "\r\n";
    const bool written = file_.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    // Flushed first, so even a short write reaches the disk.
    return file_.flush() && written;
}

void user_report_file::discard() {
    if (!file_.isOpen()) return;
    file_.close();
    file_.remove();
}
