#pragma once

// Pieces of freedesktop Desktop Entry files that several entries of this layer write.

#include <QString>

namespace plat {

// A string value: backslash and control characters escaped, so that no text can start a line
// of its own.
QString desktop_entry_value(const QString& text);

// One quoted Exec argument: '"', '`', '$' and '\' take a backslash; '%' is doubled because
// Exec lines use it for field codes.
QString desktop_exec_argument(const QString& argument);

}  // namespace plat
