#pragma once

#include <QString>

// The catalogue text of a message key as Qt text (the key itself when the catalogue lacks it);
// no placeholder is replaced.
QString translate_qstring(const QString& key);
