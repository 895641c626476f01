#pragma once

// The user's private working area: what Windows gives every user as the per-user temporary
// folder (…\AppData\Local\Temp).
//
// Differences from Windows: the system temporary folder is shared on Linux, so the working
// area is "$XDG_RUNTIME_DIR/Kestrova Derav" when XDG_RUNTIME_DIR is set, else
// "<system temp>/Kestrova Derav-<uid>". It is created with mode 0700; an existing one is
// refused when it is a symbolic link, not a folder or owned by another user (its mode is set
// back to 0700 otherwise). When refused, a fresh private folder made by mkdtemp in the system
// temporary folder is used for the rest of the process.

#include <string>

namespace plat {

// The folder to use, without a trailing "/". `refusal` receives why the usual place was
// refused (empty when it was used).
std::string private_working_area(std::string& refusal);

// The checks alone: true when `path` is (or has now been created as) a private folder of the
// current user; otherwise false with the reason.
bool ensure_private_folder(const std::string& path, std::string& reason);

}  // namespace plat
