#pragma once

// The command line's help: asked with "--help" or "-h" in any position, it is printed on
// standard output and the process ends before anything else runs.

#include <string>

// The words the program reads, as its start-up reads them.
std::string usage_text();

bool asks_for_usage(int argc, char** argv);
