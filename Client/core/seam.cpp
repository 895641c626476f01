/*
 * Keeps one process-wide list of the seams that have been installed at least once, so that they
 * can be reset or listed together without knowing their types; an entry stays in the list after
 * its seam is reset.
 */
#include "core/seam.h"

#include <boost/core/demangle.hpp>

#include <algorithm>

namespace {

struct registered_seam {
    const std::type_info* interface;
    void (*reset)();
    bool (*filled)();
};

std::mutex& seams_mutex() {
    static std::mutex m;
    return m;
}

std::vector<registered_seam>& registered() {
    static std::vector<registered_seam> all;
    return all;
}

std::vector<registered_seam> registered_copy() {
    // Callers run the callbacks on the copy, after this lock is released: install() holds its
    // seam's mutex while register_seam() takes this one, so calling back under it would lock in
    // the opposite order and could deadlock.
    std::lock_guard<std::mutex> lock(seams_mutex());
    return registered();
}

}  // namespace

namespace seams {

void reset_all() {
    for (const registered_seam& entry : registered_copy()) entry.reset();
}

std::vector<std::string> installed_interfaces() {
    std::vector<std::string> names;
    for (const registered_seam& entry : registered_copy())
        if (entry.filled()) names.push_back(boost::core::demangle(entry.interface->name()));
    std::sort(names.begin(), names.end());
    return names;
}

namespace detail {

void register_seam(const std::type_info& interface, void (*reset)(), bool (*filled)()) {
    std::lock_guard<std::mutex> lock(seams_mutex());
    auto& all = registered();
    const bool known =
        std::any_of(all.begin(), all.end(), [&](const registered_seam& entry) { return entry.reset == reset; });
    if (!known) all.push_back({&interface, reset, filled});
}

}  // namespace detail

}  // namespace seams
