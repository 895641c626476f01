#include "core/seam.h"

#include <algorithm>
#include <vector>

namespace {

std::mutex& resets_mutex() {
    static std::mutex m;
    return m;
}

std::vector<void (*)()>& resets() {
    static std::vector<void (*)()> all;
    return all;
}

}  // namespace

namespace seams {

void reset_all() {
    std::vector<void (*)()> copy;
    {
        std::lock_guard<std::mutex> lock(resets_mutex());
        copy = resets();
    }
    for (auto reset : copy) reset();
}

namespace detail {

void register_reset(void (*reset)()) {
    std::lock_guard<std::mutex> lock(resets_mutex());
    if (std::find(resets().begin(), resets().end(), reset) == resets().end()) resets().push_back(reset);
}

}  // namespace detail

}  // namespace seams
