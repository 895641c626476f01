#pragma once

// Path texts as keys of the layer's own tables (test knobs, held folders), so that one place
// written two ways is one key.

#include <string>

namespace plat {

// Runs of "/" folded into one, no trailing "/" (except for the root itself).
std::string folded_path(const std::string& p);

// `x` is `top` or lies below it; both folded.
bool at_or_below(const std::string& x, const std::string& top);

}  // namespace plat
