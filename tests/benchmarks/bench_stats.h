#pragma once

// The figures every benchmark prints of its repeated runs.

#include <algorithm>
#include <utility>
#include <vector>

// The smallest and the median value (the upper one of an even count); zeros for no value.
inline std::pair<double, double> min_median(std::vector<double> values) {
    if (values.empty()) return {0, 0};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2]};
}
