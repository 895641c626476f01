#pragma once

// Database files that SQLite cannot use are moved aside at start-up, so that a fresh file can
// take their place while the old bytes stay on disk for whoever wants them back.

#include <QDateTime>

#include <string>

namespace database_file_rescue {

// True when SQLite cannot read the file as a database, its quick integrity check fails, or it
// holds no table at all (an empty file included). A file that is busy or that cannot be opened
// for another reason is not called unusable: nothing is moved on a guess.
bool unusable(const std::string& path);

// Renames the file, and the journal SQLite may have left beside it, to
// "<file>.<yyyy-MM-dd_HH-mm-ss>.bak" (then "-2", "-3"... when that name is taken), never
// replacing anything. The new path of the file; empty when it could not be moved.
std::string set_aside(const std::string& path, const QDateTime& when);

}  // namespace database_file_rescue
