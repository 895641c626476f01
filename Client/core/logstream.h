#pragma once

// Short-lived category log record: built with a level and a category, texts
// are appended to it, and its destruction writes one line synchronously.
//
//   logstream::error(1, "SQL REQUEST :\n") << statement << "\nERROR :\n" << message;
//
// Category 0 writes into "log.txt" of the Logs folder (with a restart header
// the first time). Category 1 goes to the application log (logger), at the
// logger level matching the record's level. Other categories are dropped.

#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

class logstream {
public:
    // Serialises file look-up, formatting and writing of every category line.
    static std::mutex file_mutex;

    static logstream debug(std::uint8_t category, const QString& text);
    static logstream info(std::uint8_t category, const QString& text);
    static logstream warn(std::uint8_t category, const QString& text);
    static logstream error(std::uint8_t category, const QString& text);

    // Appends a UTF-8 byte string.
    logstream& operator<<(const std::string& text);
    logstream& operator<<(const char* text);

    ~logstream();

    logstream(const logstream&) = delete;
    logstream& operator=(const logstream&) = delete;
    logstream(logstream&&) = delete;
    logstream& operator=(logstream&&) = delete;

    std::uint8_t level() const { return level_; }
    std::uint8_t category() const { return category_; }
    const QString& text() const { return text_; }

    // The text put for "<LVL>" ("INFO " keeps its trailing blank).
    static QString level_name(std::uint8_t level);
    // The line for this record (pattern filled, "\n" appended), UTF-8.
    QByteArray format_line() const;
    // The three-line block marking a new start in the category-0 file, with
    // the two leading empty lines when the file already has content.
    static QByteArray restart_header(const QString& stamp, bool file_not_empty);

private:
    logstream(std::uint8_t level, std::uint8_t category, const QString& text);

    std::uint8_t level_;
    std::uint8_t category_;
    QString text_;
    static const QString pattern;
};
