#pragma once

// Registration of a URL scheme for the current user, in place of the scheme's keys under
// HKEY_CURRENT_USER\Software\Classes.
//
// Differs from Windows: the handler is a desktop entry $XDG_DATA_HOME/applications/<entry>
// for the MIME type x-scheme-handler/<scheme>, whose Exec line is the program (quoted when it
// holds more than letters, digits and "/._+,:@=-"), then %u. It is made the user's default and
// an associated handler in $XDG_CONFIG_HOME/mimeapps.list ([Default Applications],
// [Added Associations]), other lines of that file kept as they were; a handler of the user's
// own that is the default already stays the default. The user's desktop database (the MIME
// cache beside the entry) is refreshed when update-desktop-database is installed. No icon value
// is written, and a browser may ask the user before it starts the program.

#include <QString>

namespace plat {

QString url_scheme_entry_path(const QString& entry_name);
QString mimeapps_list_path();

// Writes the entry and the default, each replaced whole and atomically; true when both are in
// place. A default of the scheme that names another entry the desktop has (the user's own
// handler) is kept: the entry is then only added to the scheme's associations, and
// `users_default`, when given, receives that entry's name (else it is emptied).
bool register_url_scheme(const QString& scheme, const QString& entry_name, const QString& display_name,
                         const QString& program, QString* users_default = nullptr);

}  // namespace plat
