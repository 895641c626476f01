#pragma once

// The extensions' command client on Linux: BSD sockets, the client program's single-instance
// lock file as the sign that it runs, and its registry store for the port. The server's socket
// must be the user's own (its owner asked as the command server asks for its peers').
// Differs from Windows: no socket library to start; a connection that the peer refuses shows
// as writable with an error pending, which is reported as a time-out as Winsock reports it.

#include "ShellExtCommon/core/client_system.h"

#include <memory>

namespace shellext {

std::unique_ptr<client_system> make_posix_client_system();

}  // namespace shellext
