#pragma once

// Turns the termination requests of the system (SIGTERM, SIGINT, SIGHUP) into a call on a
// thread of the caller's choosing (Windows: the console control handler and the service
// control manager's stop). The handler only writes one byte to a pipe; a watcher thread reads
// it and calls the callback, so the callback may lock and post as it likes.

#include <functional>

namespace plat {

// Installs the handlers and starts the watcher; the callback gets the signal number. A later
// call replaces the callback. Never uninstalled: the process ends after its loop.
void on_termination_signal(std::function<void(int)> callback);

}  // namespace plat
