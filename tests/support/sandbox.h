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

// Made and removed by the test main; programs with a main of their own call them.
void create_sandbox();
void remove_sandbox();

}  // namespace kestro_test
