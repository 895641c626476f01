#include "platform/url_scheme.h"

#include "platform/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace plat {
namespace {

const QString defaults_section = QStringLiteral("[Default Applications]");
const QString added_section = QStringLiteral("[Added Associations]");

bool write_whole(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}

// The list with `key=value` as the only line for that key in that section.
QString with_line(const QString& list, const QString& wanted_section, const QString& key, const QString& value) {
    QStringList lines = list.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const QString line = key + QLatin1Char('=') + value;
    int section = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == wanted_section) {
            section = i;
            break;
        }
    }
    if (section < 0) {
        lines << wanted_section << line;
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    int end = section + 1;
    while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('['))) ++end;
    for (int i = end - 1; i > section; --i) {
        const QString trimmed = lines[i].trimmed();
        if (trimmed.section(QLatin1Char('='), 0, 0).trimmed() == key) lines.removeAt(i);
    }
    lines.insert(section + 1, line);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The value of the key's line in that section of the list; empty when there is none.
QString line_value(const QString& list, const QString& wanted_section, const QString& key) {
    bool inside = false;
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            inside = trimmed == wanted_section;
            continue;
        }
        if (inside && trimmed.section(QLatin1Char('='), 0, 0).trimmed() == key)
            return trimmed.section(QLatin1Char('='), 1).trimmed();
    }
    return {};
}

// The first entry of a default line ("a.desktop;b.desktop;") other than ours whose desktop file
// is there: the user's own handler of the scheme.
QString users_handler(const QString& list, const QString& mime, const QString& ours) {
    for (const QString& name : line_value(list, defaults_section, mime).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString entry = name.trimmed();
        if (entry == ours) return {};
        if (!QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry).isEmpty()) return entry;
    }
    return {};
}

// The association line with the entry added at its end, once.
QString associated_too(const QString& list, const QString& mime, const QString& entry) {
    QStringList entries = line_value(list, added_section, mime).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& name : entries) name = name.trimmed();
    if (!entries.contains(entry)) entries << entry;
    return with_line(list, added_section, mime, entries.join(QLatin1Char(';')) + QLatin1Char(';'));
}

// The MIME cache of the user's entries, which GIO and the desktops read to find a scheme's
// handlers. Best effort: without the tool the association in mimeapps.list stands in.
void refresh_desktop_database(const QString& applications) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (tool.isEmpty()) return;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(tool, {QStringLiteral("--quiet"), applications});
    if (process.waitForFinished(5000)) return;
    process.kill();
    process.waitForFinished(1000);
}

// The program as the Exec line's first word: quoted only when it must be, because xdg-open
// without a known desktop takes that word as it stands, quotes included.
QString exec_program(const QString& program) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,:@=-]+$"));
    return plain.match(program).hasMatch() ? program : desktop_exec_argument(program);
}

}  // namespace

QString url_scheme_entry_path(const QString& entry_name) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/") + entry_name;
}

QString mimeapps_list_path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/mimeapps.list");
}

bool register_url_scheme(const QString& scheme, const QString& entry_name, const QString& display_name,
                         const QString& program, QString* users_default) {
    if (scheme.isEmpty() || entry_name.isEmpty() || entry_name.contains(QLatin1Char('/')) ||
        program.isEmpty())
        return false;
    const QString mime = QStringLiteral("x-scheme-handler/") + scheme;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") +
                          desktop_entry_value(display_name) + QStringLiteral("\nNoDisplay=true\nExec=") +
                          desktop_entry_value(exec_program(program)) +
                          QStringLiteral(" %u\nMimeType=") + mime + QStringLiteral(";\n");
    if (!write_whole(url_scheme_entry_path(entry_name), entry.toUtf8())) return false;

    const QString list_path = mimeapps_list_path();
    QString list;
    QFile existing(list_path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) return false;
        list = QString::fromUtf8(existing.readAll());
    }
    // The association makes the entry a registered handler for desktops that read no
    // desktop database; the default alone is ignored by them. A default the user gave to a
    // handler of their own stays: the entry is only added to the scheme's handlers.
    const QString kept = users_handler(list, mime, entry_name);
    if (users_default) *users_default = kept;
    const QString updated = kept.isEmpty()
                                ? with_line(with_line(list, added_section, mime, entry_name + QLatin1Char(';')),
                                            defaults_section, mime, entry_name)
                                : associated_too(list, mime, entry_name);
    if (updated != list && !write_whole(list_path, updated.toUtf8())) return false;
    refresh_desktop_database(QFileInfo(url_scheme_entry_path(entry_name)).absolutePath());
    return true;
}

}  // namespace plat
