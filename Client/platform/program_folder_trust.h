#pragma once

// Whether a helper program may be started from where it lies. Windows leaves this to the program
// folder's ACL, set by its installer; here the owners and modes tell: the program and every
// folder above it must belong to root or to this user, and nobody else may write to them. A
// folder above that others may write to but whose sticky bit is set (/tmp) still keeps our own
// entries ours. A group may write only when it is root's or holds no one but this user. ACLs
// beyond the mode bits are not read.

#include <string>

namespace plat {

// Empty when `program` may be started; otherwise which file or folder others could change, and
// how. A program that does not exist is judged by the nearest folder above it that does, so that
// the caller reports it missing as before.
std::string untrusted_program_reason(const std::string& program);

// The same for a folder whose files are handed to programs that run them (an extension).
std::string untrusted_folder_reason(const std::string& folder);

}  // namespace plat
