#pragma once

// How stored texts become numbers: as an input stream reads them (leading white space skipped,
// an optional sign, the longest number; what follows is ignored).

#include <cstdint>
#include <string>

namespace read_rules {

// False when the text does not begin with a number or the number does not fit 32 bits.
bool parse_int32(const std::string& text, std::int32_t& out);
// The same for a floating-point number.
bool parse_double(const std::string& text, double& out);

}  // namespace read_rules
