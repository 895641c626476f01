#pragma once

// A text shown to the user, from the catalogue by message key.

#include "core/translations.h"

#include <QString>

#include <string>

inline QString gui_text(const char* key) { return QString::fromStdString(translations::instance()->tr(key)); }

inline QString gui_text(const char* key, const std::string& argument) {
    return QString::fromStdString(translations::instance()->tr(key, argument));
}
