// Folders renamed and moved on both devices at about the same time, while files in them are
// edited there: the renames cross on the platform, one device's is refused or overtaken by the
// other's. Within a minute of quiet both devices hold what the platform holds, and nothing a
// user wrote last is lost.

#include "reliability/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace reliability;

class steps {
public:
    steps& on(char side, const std::string& kind, const std::string& path, const std::string& target = {},
              std::size_t size = 0) {
        operation step;
        step.side = side;
        step.kind = kind;
        step.path = path;
        step.target = target;
        step.size = size;
        step.id = ++next_id_;
        list_.push_back(step);
        return *this;
    }
    steps& pause(int millis) {
        operation step;
        step.kind = "pause";
        step.millis = millis;
        list_.push_back(step);
        return *this;
    }
    steps& fault(const std::string& rule) {
        operation step;
        step.kind = "fault";
        step.fault = rule;
        list_.push_back(step);
        return *this;
    }
    const std::vector<operation>& list() const { return list_; }

private:
    std::vector<operation> list_;
    std::uint64_t next_id_ = std::uint64_t(77) << 20;
};

// Two folders of the round on the platform, "<round> a" (with "sub") and "<round> b", each with
// a file, long enough before the round for both devices to have them.
void lay_out(steps& run, const std::string& round) {
    run.on('P', "folder", round + " a")
        .on('P', "folder", round + " a/sub")
        .on('P', "folder", round + " b")
        .on('P', "file", round + " a/f.txt", {}, 900)
        .on('P', "file", round + " a/sub/h.txt", {}, 1200)
        .on('P', "file", round + " b/g.txt", {}, 700)
        .pause(6000);
}

// Each round crosses the devices' changes in another way; the next round starts before the
// last one has settled.
std::vector<operation> crossing_rounds() {
    steps run;
    // One folder, a new name on each device.
    lay_out(run, "r1");
    run.on('A', "rename", "r1 a", "r1 named on A")
        .on('B', "rename", "r1 a", "r1 named on B")
        .on('A', "append", "r1 named on A/f.txt", {}, 300)
        .on('B', "append", "r1 named on B/sub/h.txt", {}, 400)
        .pause(1500);
    // Two folders, one new name on both devices: the one that comes second is set aside.
    lay_out(run, "r2");
    run.on('A', "rename", "r2 a", "r2 same")
        .on('B', "rename", "r2 b", "r2 same")
        .on('A', "append", "r2 same/f.txt", {}, 500)
        .on('B', "append", "r2 same/g.txt", {}, 600)
        .pause(1500);
    // Each device moves one folder into the other: both cannot land.
    lay_out(run, "r3");
    run.on('A', "move", "r3 b", "r3 a/r3 b")
        .on('B', "move", "r3 a", "r3 b/r3 a")
        .on('A', "inplace", "r3 a/r3 b/g.txt", {}, 700)
        .on('B', "append", "r3 b/r3 a/sub/h.txt", {}, 800)
        .pause(1500);
    // The parent renamed on one device, the folder inside it on the other, and a file moved in.
    lay_out(run, "r4");
    run.on('A', "rename", "r4 a", "r4 parent")
        .on('B', "rename", "r4 a/sub", "r4 a/child")
        .on('B', "move", "r4 b/g.txt", "r4 a/child/g.txt")
        .on('A', "append", "r4 parent/sub/h.txt", {}, 900)
        .on('B', "append", "r4 a/child/g.txt", {}, 1000)
        .pause(1500);
    // Names swapped on one device while the other renames one of them again.
    lay_out(run, "r5");
    run.on('A', "rename", "r5 a", "r5 tmp")
        .on('A', "rename", "r5 b", "r5 a")
        .on('A', "rename", "r5 tmp", "r5 b")
        .on('B', "rename", "r5 a", "r5 c")
        .on('A', "append", "r5 a/g.txt", {}, 1100)
        .on('B', "append", "r5 c/sub/h.txt", {}, 1200)
        .pause(1500);
    // One new name on both devices again, while the platform's events are slow to come: the
    // second rename is refused, and that device sets its folder aside itself.
    lay_out(run, "r6");
    run.fault(R"({"path":"/api/sync/event/.*","stall":4,"times":4})")
        .on('P', "file", "r6 b/ends the wait.txt", {}, 100)
        .pause(300)
        .on('B', "rename", "r6 a", "r6 same")
        .pause(300)
        .on('A', "rename", "r6 b", "r6 same")
        .on('B', "append", "r6 same/sub/h.txt", {}, 1300)
        .on('A', "append", "r6 same/g.txt", {}, 1400)
        .pause(1500);
    // As the second round, with each edit made a second after the renames: the device whose
    // folder is set aside holds the edit apart from the rename.
    lay_out(run, "r7");
    run.on('A', "rename", "r7 a", "r7 same")
        .on('B', "rename", "r7 b", "r7 same")
        .pause(1000)
        .on('A', "append", "r7 same/f.txt", {}, 1500)
        .on('B', "append", "r7 same/g.txt", {}, 1600);
    return run.list();
}

TEST(CrossingRenames, BothDevicesEqualThePlatformWithinAMinuteOfQuiet) {
    run_options options;
    options.replay = crossing_rounds();
    options.quiet_limit_seconds = 60;
    // As the other runs: a failing run's device logs go there.
    if (const char* out = std::getenv("KESTRO_RELIABILITY_OUT"); out && *out)
        options.logs_prefix = std::string(out) + "/crossing-renames";
    const run_result result = run_once(options);
    std::string skipped;
    for (const operation& step : result.journal)
        if (step.kind.find("-skipped") != std::string::npos) skipped += "  " + step.line() + "\n";
    // Each step is one a user can make where it is made: the rounds test what they mean to.
    EXPECT_EQ(skipped, "");
    EXPECT_EQ(result.failure, "") << journal_text(result.journal);
    std::printf("%d operations, %d files checked, %d conflicts, %.1f s\n", result.figures.operations,
                result.figures.files_checked, result.figures.conflicts, result.figures.seconds);
}

}  // namespace
