/*
 * Reads whole files into strings, writes strings out as files, and fetches a first line from a
 * file or standard input. Resources go through QFile, ordinary UTF-8 paths through win32file, and
 * first lines through standard streams. Failures come back as an empty string or false, and only
 * the win32file functions log them. An empty string is also what an empty file gives, so callers
 * of the readers cannot tell the two apart.
 */
#include "core/file_contents.h"

#include "core/logger.h"
#include "core/translations.h"
#include "core/win32file.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>

namespace {

constexpr std::uint32_t k_read_chunk = 512;

void log_error(const std::string& text) { logger::instance()->log(text, loglevel::error); }

std::string tr(const char* key, const std::string& a1) {
    return translations::instance()->tr(key, a1);
}

std::string tr(const char* key, const std::string& a1, const std::string& a2) {
    return translations::instance()->tr(key, a1, a2);
}

}  // namespace

std::string read_resource_file(const std::string& latin1_path) {
    QFile file(QString::fromLatin1(latin1_path.data(), static_cast<int>(latin1_path.size())));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray content = file.readAll();
    return std::string(content.constData(), static_cast<std::size_t>(content.size()));
}

std::string read_file_to_string(const std::string& utf8_path) {
    win32file file;
    if (!file.open(utf8_path, win32file::access_read, win32file::share_none, win32file::open_existing)) {
        log_error(tr("TL2_OPEN_FILE_ERROR", "Mis", utf8_path));
        return std::string();
    }
    std::string content;
    char buffer[k_read_chunk];
    for (;;) {
        // read() takes the room available and gives back the bytes delivered in the same variable,
        // so it is reset on each round.
        std::uint32_t count = k_read_chunk;
        if (file.read(buffer, &count)) {
            content.append(buffer, count);
            continue;
        }
        // The end of the file also arrives as a failed read; eof() tells it from a real error.
        if (file.eof())
            break;
        log_error(tr("TL2_READING_FILE_ERROR", "Mis", utf8_path));
        // The part already read is dropped: the caller gets the whole file or nothing.
        content.clear();
        break;
    }
    file.close();
    return content;
}

bool write_string_to_file(const std::string& utf8_path, const std::string& bytes) {
    win32file file;
    if (!file.open(utf8_path, win32file::access_write, win32file::share_none, win32file::create_always)) {
        log_error(tr("TL2_OPEN_FILE_ERROR", "Misc", utf8_path));
        return false;
    }
    // One write call, unless the text is beyond what one call can carry (4 GiB).
    bool complete = true;
    std::size_t offset = 0;
    // The test comes last, so empty text still makes one write call, of zero bytes.
    do {
        const std::size_t left = bytes.size() - offset;
        // 5 GiB go out as 4294967295 bytes and then 1073741825.
        std::uint32_t count = static_cast<std::uint32_t>(
            std::min<std::size_t>(left, std::numeric_limits<std::uint32_t>::max()));
        const std::uint32_t wanted = count;
        // A short write counts as a failure, even when the call itself reports success.
        if (!file.write(bytes.data() + offset, &count) || count != wanted) {
            complete = false;
            break;
        }
        offset += count;
    } while (offset < bytes.size());
    // A failed close can be the report of a write the system could not complete after all.
    const bool closed = file.close();
    complete = complete && closed;
    if (!complete)
        log_error(tr("TL2_WRITING_FILE_ERROR", utf8_path));
    return complete;
}

bool read_first_line(const std::string& source, std::string& line) {
    bool read = false;
    if (source == "-") {
        read = static_cast<bool>(std::getline(std::cin, line));
    } else {
        std::ifstream in(source);
        read = in && std::getline(in, line);
    }
    // getline() removes only '\n', so "abc\r\n" would otherwise keep its '\r'. An empty first line
    // is still a success.
    if (read && !line.empty() && line.back() == '\r') line.pop_back();
    return read;
}
