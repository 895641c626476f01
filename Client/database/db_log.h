#pragma once

// Messages of the database modules to the application log (no GUI forwarding).

#include <string>

namespace dblog {
// The translation of a message key, with its one "%s" argument when given.
void key(const std::string& message_key, int level);
void key(const std::string& message_key, const std::string& argument, int level);
void key(const std::string& message_key, const std::string& first, const std::string& second,
         int level);
// A fixed text.
void text(const std::string& message, int level);
}  // namespace dblog
