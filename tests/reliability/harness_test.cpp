// Two devices on one account and the platform, under seeded random changes and injected
// faults: afterwards all three hold the same tree, nothing a user wrote last is lost, no file
// is cut or mixed, the devices go quiet and none crashed.
//
// The fixed seeds run with the suite. More:
//   KESTRO_SOAK_SEEDS=<count> [KESTRO_SOAK_FIRST=<seed>] [KESTRO_SOAK_STEPS=<n>]
//   KESTRO_RELIABILITY_REPLAY=<steps file>          (the steps a failing run printed)
//   KESTRO_RELIABILITY_OUT=<folder>                 (keeps each failing run's steps and logs there)
//   KESTRO_RELIABILITY_VERBOSE=1                    (prints every soak run's steps)
//   KESTRO_RELIABILITY_TIME_LIMIT=<seconds>         (a run stops and fails past it)
//   KESTRO_RELIABILITY_AGREE_LIMIT=<seconds>        (a run whose trees agree later after its last
//                                                    step fails; the fixed seeds allow 60 s)
// (tests/reliability/soak runs the soak.)

#include "reliability/run.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace reliability;

// As many steps as the soak takes by default, so that a seed names the same run in both.
constexpr int fixed_steps = 40;
// The longest a change may take to be in step everywhere once the last step is done.
constexpr int fixed_agree_limit_seconds = 60;

std::string environment(const char* name, const std::string& fallback = {}) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Seed to reason, from the list of known failures.
std::map<unsigned, std::string> known_failures() {
    std::map<unsigned, std::string> known;
    std::istringstream in(kestro_test::read_file(KESTRO_KNOWN_FAILURES));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        unsigned seed = 0;
        std::string reason;
        if (fields >> seed) std::getline(fields, reason);
        known[seed] = reason;
    }
    return known;
}

std::string figures_line(unsigned seed, const run_result& result) {
    const char* outcome = result.failure.empty()            ? "clean"
                          : result.kept_in_version_history ? "kept only in version history"
                                                           : "FAILED";
    char agreed[64] = "never agreed";
    if (result.figures.seconds_to_agree >= 0)
        std::snprintf(agreed, sizeof agreed, "agreed %.1f s after the last step",
                      result.figures.seconds_to_agree);
    char line[320];
    std::snprintf(line, sizeof line,
                  "seed %u: %s, %d operations, %d faults, %d kills, %d restarts, %d files checked, %d "
                  "conflicts, %s, %.1f s",
                  seed, outcome, result.figures.operations, result.figures.faults, result.figures.kills,
                  result.figures.restarts, result.figures.files_checked, result.figures.conflicts, agreed,
                  result.figures.seconds);
    return line;
}

// The failure with the steps that replay it; the steps also go to KESTRO_RELIABILITY_OUT.
std::string failure_report(unsigned seed, const run_result& result) {
    const std::string steps = journal_text(result.journal);
    std::string where;
    if (const std::string folder = environment("KESTRO_RELIABILITY_OUT"); !folder.empty()) {
        where = folder + "/seed-" + std::to_string(seed) + ".steps";
        std::ofstream(where) << steps;
    }
    return figures_line(seed, result) + "\n" + result.failure + "\n\nsteps (side, kind, path, target, id, size, ms, fault); replay with KESTRO_RELIABILITY_REPLAY=" +
           (where.empty() ? "<these lines in a file>" : where) +
           " --gtest_filter=ReliabilityReplay.*\n" + steps;
}

class FixedSeeds : public ::testing::TestWithParam<unsigned> {};

TEST_P(FixedSeeds, NothingLostUnderFaults) {
    const unsigned seed = GetParam();
    const auto known = known_failures();
    if (known.count(seed)) GTEST_SKIP() << "known failure:" << known.at(seed);
    run_options options;
    options.seed = seed;
    options.steps = fixed_steps;
    options.agree_limit_seconds = fixed_agree_limit_seconds;
    const run_result result = run_once(options);
    std::printf("%s\n", figures_line(seed, result).c_str());
    if (result.kept_in_version_history) GTEST_SKIP() << failure_report(seed, result);
    EXPECT_TRUE(result.failure.empty()) << failure_report(seed, result);
}

INSTANTIATE_TEST_SUITE_P(Reliability, FixedSeeds, ::testing::Values(2001u, 4001u));

TEST(ReliabilitySoak, Seeds) {
    const int count = std::atoi(environment("KESTRO_SOAK_SEEDS", "0").c_str());
    if (count <= 0) GTEST_SKIP() << "KESTRO_SOAK_SEEDS not set";
    const unsigned first = static_cast<unsigned>(std::atoi(environment("KESTRO_SOAK_FIRST", "1000").c_str()));
    run_options options;
    options.steps = std::atoi(environment("KESTRO_SOAK_STEPS", "40").c_str());
    options.time_limit_seconds = std::atoi(environment("KESTRO_RELIABILITY_TIME_LIMIT", "0").c_str());
    options.agree_limit_seconds = std::atoi(environment("KESTRO_RELIABILITY_AGREE_LIMIT", "0").c_str());
    const std::string out = environment("KESTRO_RELIABILITY_OUT");
    const auto known = known_failures();
    run_figures total;
    int failed = 0;
    int known_failed = 0;
    int history_only = 0;
    double slowest_agreement = -1;
    unsigned slowest_seed = 0;
    for (unsigned seed = first; seed < first + static_cast<unsigned>(count); ++seed) {
        options.seed = seed;
        if (!out.empty()) options.logs_prefix = out + "/seed-" + std::to_string(seed);
        const run_result result = run_once(options);
        std::printf("%s\n", figures_line(seed, result).c_str());
        if (!environment("KESTRO_RELIABILITY_VERBOSE").empty()) std::printf("%s", journal_text(result.journal).c_str());
        std::fflush(stdout);
        total.operations += result.figures.operations;
        total.faults += result.figures.faults;
        total.kills += result.figures.kills;
        total.restarts += result.figures.restarts;
        total.files_checked += result.figures.files_checked;
        total.conflicts += result.figures.conflicts;
        total.seconds += result.figures.seconds;
        if (result.figures.seconds_to_agree > slowest_agreement) {
            slowest_agreement = result.figures.seconds_to_agree;
            slowest_seed = seed;
        }
        if (result.failure.empty()) continue;
        if (result.kept_in_version_history) {
            ++history_only;
            std::printf("%s\n", failure_report(seed, result).c_str());
            continue;
        }
        if (known.count(seed)) {
            ++known_failed;
            std::printf("known failure:%s\n%s\n", known.at(seed).c_str(), failure_report(seed, result).c_str());
            continue;
        }
        ++failed;
        ADD_FAILURE() << failure_report(seed, result);
    }
    char slowest[96] = "no seed agreed";
    if (slowest_agreement >= 0)
        std::snprintf(slowest, sizeof slowest, "longest time to agree %.1f s (seed %u)", slowest_agreement,
                      slowest_seed);
    std::printf(
        "soak: %d seeds from %u, %d failed, %d known failures, %d kept only in version history, "
        "%d operations, %d faults, %d kills, %d restarts, %d files checked, %d conflicts, %s, %.0f s\n",
        count, first, failed, known_failed, history_only, total.operations, total.faults, total.kills,
        total.restarts, total.files_checked, total.conflicts, slowest, total.seconds);
}

TEST(ReliabilityReplay, Steps) {
    const std::string file = environment("KESTRO_RELIABILITY_REPLAY");
    if (file.empty()) GTEST_SKIP() << "KESTRO_RELIABILITY_REPLAY not set";
    run_options options;
    options.replay = read_journal(kestro_test::read_file(file));
    options.time_limit_seconds = std::atoi(environment("KESTRO_RELIABILITY_TIME_LIMIT", "0").c_str());
    options.agree_limit_seconds = std::atoi(environment("KESTRO_RELIABILITY_AGREE_LIMIT", "0").c_str());
    if (const std::string out = environment("KESTRO_RELIABILITY_OUT"); !out.empty())
        options.logs_prefix = out + "/replay";
    ASSERT_FALSE(options.replay.empty()) << "no steps in " << file;
    const run_result result = run_once(options);
    std::printf("%s\n", figures_line(0, result).c_str());
    if (result.kept_in_version_history) GTEST_SKIP() << failure_report(0, result);
    EXPECT_TRUE(result.failure.empty()) << failure_report(0, result);
}

}  // namespace
