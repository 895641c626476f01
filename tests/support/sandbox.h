#pragma once

#include <string>

namespace kestro_test {

// The private folder this test process runs in. HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR and TMPDIR all point below it, so no test touches the real user's files.
const std::string& sandbox_root();

// A fresh, empty folder below the sandbox, for one test.
std::string make_temp_dir(const std::string& hint = "t");

// The project's source tree (for fixtures and tools such as the platform emulator).
std::string source_dir();

// Made and removed by the test main; programs with a main of their own call them. A sandbox
// names the process that made it, and the next sandbox made beside it removes it once that
// process has ended (killed by a signal or a time limit, it could not remove its own).
// KESTRO_KEEP_SANDBOX keeps it.
void create_sandbox();
void remove_sandbox();

// "<pid> <start time>" of a live process, empty when there is none of that pid.
std::string process_identity(long pid);
// Removes the sandboxes below `base` whose process has ended.
void remove_abandoned_sandboxes(const std::string& base);

}  // namespace kestro_test
