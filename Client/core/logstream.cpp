#include "core/logstream.h"

#include "core/logger.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <algorithm>
#include <map>
#include <memory>

std::mutex logstream::file_mutex;
const QString logstream::pattern = QStringLiteral("[<DATE> <TIME>] [<LVL>] : <OUTPUT>");

namespace {

constexpr std::uint8_t app_log_category = 0;
// Category of every caller in the program (SQL layer, caches, event filter).
// It has no file of its own: its lines go to the application log, which is
// rotated and filtered by the configured level.
constexpr std::uint8_t logger_category = 1;

constexpr int header_width = 100;

// Opened on first use and kept until the process ends; guarded by file_mutex.
std::map<std::uint8_t, std::unique_ptr<QFile>>& category_files()
{
    static std::map<std::uint8_t, std::unique_ptr<QFile>> files;
    return files;
}

QFile* category_file(std::uint8_t category)
{
    auto& files = category_files();
    const auto it = files.find(category);
    if (it != files.end())
        return it->second.get();
    if (category != app_log_category)
        return nullptr;

    // The application's own log file, once the logger writes to one.
    const std::string path = logger::instance()->log_file();
    if (path.empty())
        return nullptr;
    auto file = std::make_unique<QFile>(QString::fromStdString(path));
    // A file that cannot be opened stays in the map and is never retried.
    if (file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QString stamp = QStringLiteral("RESTART [")
                              + QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz"))
                              + QStringLiteral("]");
        file->write(logstream::restart_header(stamp, file->size() > 0));
        file->flush();
    }
    return files.emplace(category, std::move(file)).first->second.get();
}

}  // namespace

logstream::logstream(std::uint8_t level, std::uint8_t category, const QString& text)
    : level_(level), category_(category), text_(text)
{
}

logstream logstream::debug(std::uint8_t category, const QString& text) { return logstream(0, category, text); }
logstream logstream::info(std::uint8_t category, const QString& text) { return logstream(1, category, text); }
logstream logstream::warn(std::uint8_t category, const QString& text) { return logstream(2, category, text); }
logstream logstream::error(std::uint8_t category, const QString& text) { return logstream(3, category, text); }

logstream& logstream::operator<<(const std::string& text)
{
    text_ += QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    return *this;
}

logstream& logstream::operator<<(const char* text)
{
    if (text)
        text_ += QString::fromUtf8(text);
    return *this;
}

QString logstream::level_name(std::uint8_t level)
{
    switch (level) {
    case 0: return QStringLiteral("DEBUG");
    case 1: return QStringLiteral("INFO ");
    case 2: return QStringLiteral("WARN");
    case 3: return QStringLiteral("ERROR");
    case 4: return QStringLiteral("FATAL");
    default: return QStringLiteral("-----");
    }
}

QByteArray logstream::format_line() const
{
    QString line = pattern;
    if (line.contains(QLatin1String("<DATE>")))
        line.replace(QLatin1String("<DATE>"), QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    if (line.contains(QLatin1String("<TIME>")))
        line.replace(QLatin1String("<TIME>"), QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    line.replace(QLatin1String("<LVL>"), level_name(level_));
    // Last, so markers inside the text stay as they are.
    line.replace(QLatin1String("<OUTPUT>"), text_);
    line += QLatin1Char('\n');
    return line.toUtf8();
}

QByteArray logstream::restart_header(const QString& stamp, bool file_not_empty)
{
    const QString hashes(header_width, QLatin1Char('#'));
    QString middle = QLatin1Char('#') + QString(header_width - 2, QLatin1Char(' ')) + QLatin1Char('#');
    middle.replace((header_width - stamp.size()) / 2, stamp.size(), stamp);

    QString block;
    if (file_not_empty)
        block += QStringLiteral("\n\n");
    block += hashes + QLatin1Char('\n') + middle + QLatin1Char('\n') + hashes + QLatin1Char('\n');
    return block.toUtf8();
}

logstream::~logstream()
{
    try {
        if (text_.isEmpty())
            return;
        if (category_ == logger_category) {
            const int level = std::min<int>(level_ + 1, loglevel::fatal);
            logger::instance()->log(text_.toStdString(), level, guilogging::none);
            return;
        }
        std::lock_guard<std::mutex> lock(file_mutex);
        QFile* file = category_file(category_);
        if (file && file->isOpen()) {
            file->write(format_line());
            file->flush();
        }
    } catch (...) {
        // Logging never takes the caller down.
    }
}
