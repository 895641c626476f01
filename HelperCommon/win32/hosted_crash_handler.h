#pragma once

// The crash handler of a library loaded into another program (the file manager): it writes
// the library's dump, then hands the exception to the handler that was there before, and it
// is taken out again when the library is unloaded, so that the host never calls into a
// library that is gone.

namespace helpers {

void install_hosted_crash_handler();
// Puts the host's handler back when ours is still the one installed.
void remove_hosted_crash_handler();

}  // namespace helpers
