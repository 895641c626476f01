#pragma once

// The hidden attribute of a file or folder (Windows FILE_ATTRIBUTE_HIDDEN).
//
// Differences from Windows: the attribute is the extended attribute "user.kestro.hidden"
// (value "1"); a name starting with "." is an ordinary name. Entries on a file system
// without extended attributes are never hidden, and setting the mark there fails.

#include <string>

namespace plat {

// False when the entry's attributes cannot be read (a missing path); else the mark in hidden.
bool read_hidden_attribute(const std::string& path, bool& hidden);
// The mark alone, for an entry the caller knows exists (one call fewer than the above).
bool hidden_mark(const std::string& path);
// Test knob: hides an entry as the user's file manager would (the client hides nothing of its own).
bool set_hidden_attribute(const std::string& path, bool hidden);

}  // namespace plat
