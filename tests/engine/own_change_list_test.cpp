// The look-up by path of the client's own changes walks from both ends of the list: it must find
// what a walk from the front finds, the oldest change at the path that the question holds, in any
// order the changes were announced and taken.

#include "engine/own_change_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct announced_event {
    std::string path;
    int type = 0;
};

struct announced {
    announced_event event;
    int order = 0;  // when it was announced
};

using list = own_change_list<announced>;

// The oldest change at the path of that type, as a walk from the front finds it; -1 when none.
int oldest_from_the_front(list& changes, const std::string& path, int type) {
    for (const announced& change : changes)
        if (change.event.path == path && change.event.type == type) return change.order;
    return -1;
}

TEST(OwnChangeList, ALookUpFindsTheOldestChangeAtThePathThatItAsksFor) {
    std::mt19937 random(65);
    const std::vector<std::string> paths = {"/t/a.bin", "/t/b.bin", "/t/c.bin", "/t/d.bin"};
    std::uniform_int_distribution<std::size_t> any_path(0, paths.size() - 1);
    std::uniform_int_distribution<int> any_type(1, 3);
    std::uniform_int_distribution<int> any_step(0, 2);
    list changes;
    int order = 0;
    int found = 0;
    for (int step = 0; step < 4000; ++step) {
        const std::string& path = paths[any_path(random)];
        const int type = any_type(random);
        if (any_step(random) != 0 || changes.size() == 0) {
            changes.append({{path, type}, order++});
            continue;
        }
        const int expected = oldest_from_the_front(changes, path, type);
        const auto at = changes.find_at(path, [&](const announced& change) { return change.event.type == type; });
        ASSERT_EQ(at == changes.end() ? -1 : at->order, expected) << "step " << step << " " << path << " " << type;
        // Taken as a report takes it: the list and its counts stay right for the next questions.
        if (at != changes.end()) {
            changes.erase(at);
            ++found;
        }
        const bool any_at_path = changes.find_at(path, [](const announced&) { return true; }) != changes.end();
        EXPECT_EQ(any_at_path, oldest_from_the_front(changes, path, 1) >= 0 ||
                                   oldest_from_the_front(changes, path, 2) >= 0 ||
                                   oldest_from_the_front(changes, path, 3) >= 0);
    }
    EXPECT_GT(found, 100) << "the questions seldom met a change";
}

TEST(OwnChangeList, ALookUpOfAPathNoChangeStandsAtComparesNothing) {
    list changes;
    for (int i = 0; i < 1000; ++i) changes.append({{"/t/f-" + std::to_string(i), 1}, i});
    const long long before = own_change_lookups();
    EXPECT_EQ(changes.find_at("/t/elsewhere", [](const announced&) { return true; }), changes.end());
    EXPECT_EQ(own_change_lookups(), before);
    // The oldest and the newest are met at once.
    EXPECT_EQ(changes.find_at("/t/f-0", [](const announced&) { return true; })->order, 0);
    EXPECT_EQ(changes.find_at("/t/f-999", [](const announced&) { return true; })->order, 999);
    EXPECT_LE(own_change_lookups() - before, 4);
}

}  // namespace
