#pragma once

// One client per user: the per-user instance lock, and what a second start does instead of
// running (it pokes the running client, or opens the synced folder).

#include "core/client_instance.h"
#include "database/serverconfig.h"
#include "platform/instance_lock.h"

#include <string>

// True when this process is the first instance and now holds the lock. A lock that cannot be
// taken at all is logged and the client starts all the same: it never ends silently. Taking the
// lock removes the port an earlier run may have left published.
bool acquire_instance_mutex(plat::instance_lock& handle);

// Sends "b|" to the running client's command server (its port read from the registry).
void bring_running_instance_to_front();

// The folder a second start opens for these tasks; empty when it should poke the running
// client instead.
std::string second_instance_folder(const serverconfig& config, bool default_config);

// The second start's behaviour, told on standard error and in the log; without a display it
// only tells. The caller then ends with exit code 1.
void run_second_instance();
