/*
 * Writes the helpers' log: a LogEntry collects one message, and its destructor formats the line
 * and appends it through a stream shared by the whole process. The first line written opens the
 * file, after cutting an oversized one, and puts the banner ahead of itself, so the settings must
 * be filled in before then. One mutex covers opening, writing and closing. A failed write closes
 * the stream, and the following line tries to open the file anew.
 */
#include "log.h"

#include "local_time.h"
#include "log_settings.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <system_error>

namespace helpers {
namespace {

namespace fs = std::filesystem;

// Open stream and file operations of the process; one lock so that lines of several threads
// never interleave, including the first opening with its reduction and banner.
struct log_writer {
    std::mutex lock;
    std::ofstream stream;
};

log_writer& writer() {
    static log_writer* const instance = new log_writer;  // lines may come from static destructors
    return *instance;
}

// Every LF as the system's line end.
std::string with_line_ends(const std::string& text) {
    // The log is opened in binary mode, where the stream translates nothing, so "a\n" has to
    // become "a\r\n" here on Windows. Text must arrive with bare LF, since a CR already there
    // would be doubled.
    if (std::string(log_line_end) == "\n") return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

#ifdef _WIN32
// Keeps the low byte of each UTF-16 unit: U+00E9 becomes E9, the same letter in Windows-1252.
std::string narrow_low_bytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t unit : text) out += static_cast<char>(static_cast<unsigned char>(unit & 0xFF));
    return out;
}
#else
// Wide text is UTF-32 here; written as UTF-8, with U+FFFD for a unit that is no character.
std::string narrow_low_bytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t unit : text) {
        auto code = static_cast<std::uint32_t>(unit);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}
#endif

bool open_stream(log_writer& w) {
    log_settings& settings = process_log_settings();
    if (!settings.log_path_function) return false;
    // Asked again at each opening. The function must not log above debug level: the writer's mutex
    // is held here and is not recursive.
    settings.log_path = settings.log_path_function();
    std::error_code error;
    if (!fs::exists(settings.log_path, error) && settings.log_path.has_parent_path())
        fs::create_directories(settings.log_path.parent_path(), error);
    // Must come before the stream opens, because the reduction removes the file and renames a copy
    // into its place.
    const bool shrunk = shrink_log_file();
    w.stream.open(settings.log_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!w.stream.is_open()) {
        // Drops the error state of the failed opening; the stream stays closed, so the next line
        // tries again.
        w.stream.clear();
        return false;
    }
    w.stream << with_line_ends(write_log_banner());
    if (shrunk) w.stream << with_line_ends("=== reduction fichier ===\n");
    return true;
}

}  // namespace

// Never freed, so that a line written from a static destructor still finds its settings.
log_settings& process_log_settings() {
    static log_settings* const settings = new log_settings;
    return *settings;
}

LogEntry::LogEntry(int level, std::string line_template)
    : level_(level), template_(std::move(line_template)) {}

LogEntry::~LogEntry() {
    if (level_ == level_debug) return;
    // A destructor is noexcept by default: an exception leaving it would end the program.
    try {
        append_log_entry(format_log_entry(*this));
    } catch (...) {
        // A line that cannot be written is lost; logging never fails its caller.
    }
}

LogEntry& LogEntry::operator<<(const std::wstring& text) {
    text_ << narrow_low_bytes(text);
    return *this;
}

// Both branches log the native form, without the quotes that the standard path inserter adds.
LogEntry& LogEntry::operator<<(const fs::path& path) {
#ifdef _WIN32
    return *this << path.native();
#else
    text_ << path.native();
    return *this;
#endif
}

// The setting lasts for the rest of this entry only, as each entry has its own text stream.
LogEntry& LogEntry::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    text_ << manipulator;
    return *this;
}

std::string level_name(int level) {
    switch (level) {
    case level_debug: return "[DEBUG]";
    case level_info: return "[INFO ]";
    case level_warn: return "[WARN ]";
    case level_error: return "[ERROR]";
    default: return "[?????]";
    }
}

std::string log_timestamp() {
    const std::tm now = local_now();
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &now));
}

std::string format_log_entry(const LogEntry& entry) {
    std::string line = replace_all(entry.line_template(), std::string("<LVL>"), level_name(entry.level()));
    line = replace_all(line, std::string("<TIME>"), log_timestamp());
    // The message goes in last, so a "<TIME>" or "<LVL>" inside it is kept as written.
    return replace_all(line, std::string("<TXT>"), entry.text());
}

void append_log_entry(const std::string& line) {
    log_writer& w = writer();
    std::lock_guard<std::mutex> guard(w.lock);
    if (!w.stream.is_open() && !open_stream(w)) return;
    w.stream << with_line_ends(line);
    // Flushing each line keeps it even if the process crashes next, and brings a write error to
    // light for the test below.
    w.stream.flush();
    if (!w.stream) {
        // Closed so that the next line opens the file again.
        w.stream.close();
        w.stream.clear();
    }
}

bool shrink_log_file() {
    const log_settings& settings = process_log_settings();
    const fs::path& path = settings.log_path;
    std::error_code error;
    if (settings.reduced_size == 0 || !fs::exists(path, error)) return false;
    const std::uintmax_t size = fs::file_size(path, error);
    // The error is tested first, because a failed file_size returns the largest possible value.
    if (error || size <= settings.max_size) return false;

    fs::path temporary = path;
    temporary.replace_extension(".tmplog");
    // The copy is opened for appending, so a leftover from an earlier reduction would otherwise
    // end up in front of the kept lines.
    fs::remove(temporary, error);
    std::ofstream copy(temporary, std::ios::out | std::ios::app | std::ios::binary);
    if (!copy.is_open()) return false;
    std::ifstream original(path, std::ios::in | std::ios::binary);
    if (!original.is_open()) return false;

    // The copy starts on a line boundary: the line that holds the cut is dropped whole.
    const std::uintmax_t start = size > settings.reduced_size ? size - settings.reduced_size : 0;
    // With a size of 1000 and a reduced_size of 400, reading starts at 600; if the line there ends
    // at byte 649, 350 bytes are kept.
    original.seekg(static_cast<std::streamoff>(start));
    std::string dropped;
    std::getline(original, dropped);
    const std::streamoff kept = static_cast<std::streamoff>(size) - original.tellg();
    std::string rest(kept > 0 ? static_cast<std::size_t>(kept) : 0, '\0');
    original.read(rest.data(), static_cast<std::streamsize>(rest.size()));
    rest.resize(static_cast<std::size_t>(original.gcount()));
    // An unfinished last line is closed, so that what is appended later starts on its own line.
    if (!rest.empty() && rest.back() != '\n') rest += log_line_end;
    copy << rest;
    // Both streams are closed before the remove and the rename, which Windows normally refuses on
    // an open file.
    copy.close();
    original.close();

    fs::remove(path, error);
    fs::rename(temporary, path, error);
    return true;
}

std::string write_log_banner() {
    const std::string middle = "# " + log_timestamp() + " - " + process_log_settings().program_tag + " #";
    const std::string rule(middle.size(), '#');
    return "\n" + rule + "\n" + middle + "\n" + rule + "\n";
}

void close_log_stream() {
    log_writer& w = writer();
    std::lock_guard<std::mutex> guard(w.lock);
    w.stream.close();
    w.stream.clear();
}

}  // namespace helpers
