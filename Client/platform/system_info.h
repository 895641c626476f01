#pragma once

// Facts about the system and the signed-in user.
// Differs from Windows:
// - the account has no domain part: the user name alone (from the password database);
// - the computer name is the host name, cut to 15 characters like a NetBIOS name;
// - there is no "LongPathsEnabled" value: long paths work on Linux, so the layer reports them
//   as enabled unless a test turns the knob off;
// - there is no Windows version: the code is fixed (11, a recent workstation) and settable;
// - the system locale can be overridden for tests, and so can the screen rectangles that the
//   task-bar placement reads (offscreen screens have no task bar);
// - the last error is a per-thread code (Windows numbering) with a text, set by the layer call
//   that failed; errno values are mapped onto the Windows numbers that callers test.

#include <QRect>
#include <QString>

#include "platform/error_codes.h"

#include <cstdint>
#include <optional>

class QScreen;

namespace plat {

bool current_user_name(QString& name);
// Empty when the host name cannot be read.
QString computer_name();

bool long_paths_enabled();
// Test knob: long paths taken as on or off.
void set_long_paths_enabled(bool enabled);

int windows_version_code();
// Test knob: the Windows version played.
void set_windows_version_code(int code);

// Language and country as Qt gives them, e.g. "fr_FR".
QString system_locale_name();
// Test knob: an empty text restores the real locale.
void set_system_locale_name(const QString& name);

// Geometry (S) and available geometry (A) of a screen, global coordinates.
struct screen_rects {
    QRect screen;
    QRect available;
};
// The injected rectangles when set, else those of the screen (the primary screen when null);
// nullopt when there is no screen at all.
std::optional<screen_rects> screen_rects_of(const QScreen* screen);
// Test knob: rectangles answered for every screen; nullopt restores the real screens.
void set_screen_rects(const std::optional<screen_rects>& rects);


// The calling thread's last error: its Windows number and a text (empty when none).
std::uint32_t last_error();
QString last_error_message();
void set_last_error(std::uint32_t code, const QString& text = QString());
// Maps an errno value to the Windows number and stores it with the system's text.
void set_last_error_from_errno(int error_number);
std::uint32_t windows_error_from_errno(int error_number);

}  // namespace plat
