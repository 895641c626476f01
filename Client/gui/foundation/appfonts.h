#pragma once

// The five application fonts, loaded once from the embedded font files, whose faces stand in
// for the families the windows name. A file that is not embedded registers nothing and the
// families fall back to what the system has.

#include <QFont>

#include <array>

class AppFonts {
public:
    // Created and loaded on first use, on the GUI thread during start-up.
    static AppFonts* instance();

    void load();

    QFont& semilight9() { return fonts_[0]; }
    QFont& semilight10() { return fonts_[1]; }
    QFont& regular10() { return fonts_[2]; }
    QFont& regular9() { return fonts_[3]; }
    QFont& semilight11() { return fonts_[4]; }

private:
    AppFonts() = default;
    std::array<QFont, 5> fonts_;
};
