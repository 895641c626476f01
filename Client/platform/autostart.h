#pragma once

// The current user's automatic start-up list.
// Differs from Windows: instead of values of the Run key, one XDG autostart entry per name in
// $XDG_CONFIG_HOME/autostart; the name "Kestrova Derav" becomes "kestrova-derav.desktop"
// (lower case, every character other than a letter or digit turned into '-'). The command is
// the entry's Exec line, quoted as the Desktop Entry rules require. Whether a desktop session
// honours the entry is up to it.

#include <QString>

namespace plat {

// The entry file that stands for a name.
QString autostart_entry_path(const QString& name);
bool autostart_contains(const QString& name);
// Writes (or replaces) the entry atomically; true on success.
bool autostart_set(const QString& name, const QString& command);
// True when no entry remains (also when there was none).
bool autostart_remove(const QString& name);

}  // namespace plat
