#pragma once

// Long paths, protected secrets, the account and locale, the task bar's place, the Windows
// version code and the last error. Only the long-path flag is state. Log tag "[OSI]".

#include <cstdint>
#include <string>

class QRect;
class QWidget;

// Called once at start-up; sets the long-path flag when the system allows long paths.
bool check_long_path_support();
// What the callers of the path-length rule read: the flag, or the system allowing long paths
// (always so on Linux unless a test turns the layer's knob off).
bool long_path_support_enabled();
// More than 259 UTF-16 units while long paths are off, or longer than the local file system
// takes (the whole path, or a name it would add); each refusal is logged at WARN with the length
// that is over (UTF-16 units for the first rule, bytes for the other).
bool is_path_too_long(const std::string& utf8_path);
// Only the second rule: longer than the local file system takes, whatever long-path support says
// (what a local entry can be and still not be read by its path). Logged the same way.
bool exceeds_file_system_limits(const std::string& utf8_path);
// Only the first half of that rule, without a log line: more than 259 UTF-16 units while long
// paths are off.
bool exceeds_classic_path_limit(const std::string& utf8_path);

// Plain bytes to Base64 text of a protected blob, and back. False, output untouched, on failure.
bool protect_data(const std::string& plain, std::string& base64_out);
bool unprotect_data(const std::string& base64, std::string& plain_out);

// "domain\name", or the bare name when there is no domain (always so on Linux).
bool current_user_name(std::string& out);
// E.g. "fr_FR", UTF-8.
std::string system_locale_name();

namespace taskbar_edge {
constexpr std::int32_t none = 0;
constexpr std::int32_t top = 1;
constexpr std::int32_t left = 2;
constexpr std::int32_t right = 3;
constexpr std::int32_t bottom = 4;
}  // namespace taskbar_edge

// Edge, then the task bar's left, top, right and bottom (inclusive); all 0 for edge none.
struct taskbar_area {
    std::int32_t edge = taskbar_edge::none;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};
bool operator==(const taskbar_area& a, const taskbar_area& b);

// The screen that shows the widget (the primary screen for null). GUI thread.
taskbar_area taskbar_area_for(const QWidget* widget);
// The rule itself, from a screen's geometry and its available geometry (global coordinates).
taskbar_area taskbar_area_from(const QRect& screen, const QRect& available);

int windows_version();
// All three non-zero and minimum <= value <= maximum.
bool check_range(int value, int minimum, int maximum);
// Both non-zero and a < b.
bool check_nonzero_less(int a, int b);

// The calling thread's last error number and its text (empty when there is none).
void last_error_text(std::uint32_t& code, std::string& text);
