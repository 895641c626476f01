/*
 * Orders and prints version triples by number, from major down to patch, so 6.10.0 ranks above
 * 6.9.5 although it sorts below it as text.
 */
#include "core/versionnumber.h"

std::string versionnumber::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

int versionnumber::compare(const versionnumber& other) const {
    if (major != other.major)
        return major > other.major ? 1 : -1;
    if (minor != other.minor)
        return minor > other.minor ? 1 : -1;
    if (patch != other.patch)
        return patch > other.patch ? 1 : -1;
    return 0;
}
