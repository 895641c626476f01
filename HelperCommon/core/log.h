#pragma once

// The helpers' own log: one file per program or extension, one line per message, a banner per
// process, and the older half cut away when the file has grown too large.
//
// On Windows the file is 8-bit text in Windows-1252 with CR LF line ends, as the French texts
// of these sources are compiled in that code page, and wide text is narrowed unit by unit to
// its low byte. Elsewhere it is UTF-8 with LF line ends, like the client's own log.

#include <filesystem>
#include <sstream>
#include <string>

namespace helpers {

#ifdef _WIN32
inline constexpr const char* log_line_end = "\r\n";
#else
inline constexpr const char* log_line_end = "\n";
#endif

enum log_level : int { level_debug = 0, level_info = 1, level_warn = 2, level_error = 3 };

// One line being built; it is written when it is destroyed, at the end of the statement that
// made it. Lines of level_debug are dropped.
class LogEntry {
public:
    explicit LogEntry(int level, std::string line_template = "[<TIME>] <LVL> <TXT>\n");
    ~LogEntry();
    LogEntry(const LogEntry&) = delete;
    LogEntry& operator=(const LogEntry&) = delete;

    template <class T>
    LogEntry& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    LogEntry& operator<<(const std::wstring& text);
    LogEntry& operator<<(const wchar_t* text) { return *this << std::wstring(text); }
    LogEntry& operator<<(const std::filesystem::path& path);
    LogEntry& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    int level() const { return level_; }
    const std::string& line_template() const { return template_; }
    std::string text() const { return text_.str(); }

private:
    int level_;
    std::string template_;
    std::ostringstream text_;
};

// "[INFO ]" and the like; "[?????]" for an unknown level.
std::string level_name(int level);
// The local time as "%d/%m/%y %H:%M:%S".
std::string log_timestamp();
// The finished line: the template's "<LVL>", then "<TIME>", then "<TXT>" replaced.
std::string format_log_entry(const LogEntry& entry);
// Writes a finished line, opening (and first reducing) the file when needed; never fails
// towards the caller.
void append_log_entry(const std::string& line);
// Cuts the file at log_path down to the complete lines of its last reduced_size bytes when it
// is larger than max_size; true when it did.
bool shrink_log_file();
// The three lines that open each process's part of the file.
std::string write_log_banner();
// Closes the log file; the next line opens it again (as a new process would).
void close_log_stream();

}  // namespace helpers
