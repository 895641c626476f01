#pragma once

// The extensions' command client on Windows: Winsock, the client program's per-user mutex
// "Global\KestrovaRozur" + user name, and the value "Port" of its key under the current user.
// The user name is the wide one, so that names outside the ANSI code page work.
// Differs from Linux: the owner of the server's socket is not asked (a TCP table row names a
// process, not a user, and the test hosts' server is not a Windows process).

#include "ShellExtCommon/core/client_system.h"

#include <memory>

namespace shellext {

std::unique_ptr<client_system> make_winsock_client_system();

}  // namespace shellext
