/*
 * Edits the bookmark list by reading the whole file, changing the list of lines and replacing the
 * file. Adding and removing hold file_mutex across all of these steps, since two threads
 * interleaving them would lose one change. Both build the line with bookmark_line, so a removal
 * matches only the same folder and name that were added.
 */
#include "platform/bookmarks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <mutex>

namespace plat {
namespace {

// Between the client's own threads; another program writing at the same moment can still
// win the last rename.
std::mutex file_mutex;

// A missing file counts as readable and empty. Only a failed open clears the flag, on which the
// callers stop rather than replace bookmarks they couldn't read.
QList<QByteArray> read_lines(bool& readable) {
    QFile file(QString::fromStdString(bookmarks_file()));
    readable = true;
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) {
        readable = false;
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    // "a\nb\n" splits into "a", "b" and an empty tail; keeping the tail would add a blank line
    // with each write.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool write_lines(const QList<QByteArray>& lines) {
    const QString path = QString::fromStdString(bookmarks_file());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    for (const QByteArray& line : lines) file.write(line + '\n');
    return file.commit();
}

}  // namespace

std::string bookmarks_file() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/gtk-3.0/bookmarks")
        .toStdString();
}

std::string bookmark_line(const std::string& folder, const std::string& name) {
    // Every byte but letters, digits and "/._~-" encoded, as the navigation-pane script does.
    const QString path = QDir::cleanPath(QString::fromStdString(folder));
    return "file://" + QUrl::toPercentEncoding(path, "/").toStdString() + " " + name;
}

bool add_bookmark(const std::string& folder, const std::string& name) {
    const QByteArray line = QByteArray::fromStdString(bookmark_line(folder, name));
    std::lock_guard<std::mutex> lock(file_mutex);
    bool readable = true;
    QList<QByteArray> lines = read_lines(readable);
    if (!readable) return false;
    if (lines.contains(line)) return true;
    lines.append(line);
    return write_lines(lines);
}

bool remove_bookmark(const std::string& folder, const std::string& name) {
    const QByteArray line = QByteArray::fromStdString(bookmark_line(folder, name));
    std::lock_guard<std::mutex> lock(file_mutex);
    bool readable = true;
    QList<QByteArray> lines = read_lines(readable);
    if (!readable) return false;
    // Takes out duplicates too, and leaves the file untouched when nothing matched.
    if (lines.removeAll(line) == 0) return true;
    return write_lines(lines);
}

bool has_bookmark(const std::string& folder, const std::string& name) {
    const QByteArray line = QByteArray::fromStdString(bookmark_line(folder, name));
    std::lock_guard<std::mutex> lock(file_mutex);
    bool readable = true;
    // An unreadable file yields no lines and so reads as false.
    return read_lines(readable).contains(line);
}

}  // namespace plat
