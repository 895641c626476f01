// The client's own changes waiting for their reports: during a burst of downloads each new
// announcement and each report that takes one cost the same however many wait, and every report
// is still told apart from the user's own changes.

#include "engine_test_support.h"

#include "engine/local_event_entity.h"
#include "platform/clock.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace enginetest;

namespace {

LocalEventEntity creation(const std::string& path) {
    LocalEventEntity e;
    e.setTaskId(1);
    e.setType(LocalElementCreated);
    e.setPath(path);
    e.isFile = true;
    return e;
}

// Paths of one length, as the files of one folder of a burst mostly are.
std::string written_file(int n) {
    char name[64];
    std::snprintf(name, sizeof name, "/s/burst/file-%07d.txt", n);
    return name;
}

int queued() { return EventManager::instance()->localEventQueueCopy().size(); }

class OwnChangeCost : public EngineTest {
protected:
    // With `waiting` downloads announced and not reported yet, the time of one more announced
    // and of the report of the oldest one (the best of a few rounds, as a noisy machine may slow
    // any of them).
    double seconds_per_download(int waiting) {
        EventManager::destroy_instance();
        EventManager* manager = EventManager::instance();
        int announced = 0, reported = 0;
        for (; announced < waiting; ++announced) manager->addIgnoredLocalChange(creation(written_file(announced)));
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            constexpr int downloads = 2000;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < downloads; ++i) {
                manager->addIgnoredLocalChange(creation(written_file(announced++)));
                manager->addLocalEvent(creation(written_file(reported++)));
            }
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            best = std::min(best, spent.count() / downloads);
        }
        // Every report was the echo of an announcement, and as many still wait.
        EXPECT_EQ(queued(), 0);
        EXPECT_EQ(manager->ignoredLocalChangesCopy().size(), waiting);
        return best;
    }
};

}  // namespace

TEST_F(OwnChangeCost, a_download_costs_the_same_with_fifty_times_the_announcements_waiting) {
    const double small = seconds_per_download(200);
    const double large = seconds_per_download(10000);
    // Going over every waiting announcement costs tens of times as much at 10,000; a noisy
    // machine may slow one side a few times over.
    EXPECT_LT(large, small * 5) << "per download: " << small * 1e6 << " us with 200 waiting, " << large * 1e6
                                << " us with 10,000";
}

TEST_F(OwnChangeCost, among_many_announcements_the_users_own_changes_are_still_queued) {
    EventManager* manager = EventManager::instance();
    for (int n = 0; n < 1000; ++n) manager->addIgnoredLocalChange(creation(written_file(n)));
    // Withdrawn, expired in part, or never announced: the user's changes, not echoes.
    manager->removeIgnoredLocalChange(creation(written_file(10)));
    manager->addLocalEvent(creation(written_file(10)));
    manager->addLocalEvent(creation("/s/burst/file-9999999.txt"));
    manager->addLocalEvent(creation(written_file(20)));
    manager->addLocalEvent(creation(written_file(20)));
    EXPECT_EQ(queued(), 3);
    EXPECT_TRUE(manager->ownCreationAwaitsReport(written_file(999)));
    EXPECT_FALSE(manager->ownCreationAwaitsReport(written_file(20)));
    EXPECT_FALSE(manager->ownCreationAwaitsReport(written_file(10)));
    // Announced again later, the first ones expire before it.
    plat::advance_monotonic_clock(std::chrono::seconds(30));
    manager->addIgnoredLocalChange(creation(written_file(5000)));
    plat::advance_monotonic_clock(std::chrono::seconds(30));
    EXPECT_FALSE(manager->ownCreationAwaitsReport(written_file(999)));
    EXPECT_TRUE(manager->ownCreationAwaitsReport(written_file(5000)));
    EXPECT_EQ(manager->ignoredLocalChangesCopy().size(), 1);
    manager->addLocalEvent(creation(written_file(999)));
    manager->addLocalEvent(creation(written_file(5000)));
    EXPECT_EQ(queued(), 4);
}
