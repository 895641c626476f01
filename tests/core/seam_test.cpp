/*
 * Checks seam<T>, a slot per interface type that holds one shared implementation for the whole
 * process. install fills or replaces it, get hands out a shared pointer to it or null, and clear
 * and seams::reset_all empty it. The slot outlives a test, so what one test leaves installed is
 * what the next one starts with.
 */
#include "core/seam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class greeting {
public:
    virtual ~greeting() = default;
    virtual int value() = 0;
};

class other_service {
public:
    virtual ~other_service() = default;
};

class fixed_greeting : public greeting {
public:
    explicit fixed_greeting(int v) : v_(v) {}
    int value() override { return v_; }

private:
    int v_;
};

TEST(Seam, EmptyUntilFilledThenGivesWhatWasInstalled) {
    EXPECT_EQ(seam<greeting>::get(), nullptr);
    seam<greeting>::install(std::make_shared<fixed_greeting>(7));
    ASSERT_NE(seam<greeting>::get(), nullptr);
    EXPECT_EQ(seam<greeting>::get()->value(), 7);
    seam<greeting>::install(std::make_shared<fixed_greeting>(8));
    EXPECT_EQ(seam<greeting>::get()->value(), 8);
    seam<greeting>::clear();
    EXPECT_EQ(seam<greeting>::get(), nullptr);
}

TEST(Seam, ResetAllEmptiesEverySeam) {
    seam<greeting>::install(std::make_shared<fixed_greeting>(1));
    seam<other_service>::install(std::make_shared<other_service>());
    seams::reset_all();
    EXPECT_EQ(seam<greeting>::get(), nullptr);
    EXPECT_EQ(seam<other_service>::get(), nullptr);
}

TEST(Seam, TheInstalledInterfacesAreNamedWhileTheyHoldAnImplementation) {
    const auto named = [](const std::string& name) {
        const std::vector<std::string> all = seams::installed_interfaces();
        return std::count(all.begin(), all.end(), name);
    };
    EXPECT_EQ(named("(anonymous namespace)::greeting"), 0);
    seam<greeting>::install(std::make_shared<fixed_greeting>(1));
    seam<other_service>::install(std::make_shared<other_service>());
    // Replaces the first greeting instead of adding one: two installs for one interface still list
    // one name, so the count below is 1, not 2.
    seam<greeting>::install(std::make_shared<fixed_greeting>(2));
    EXPECT_EQ(named("(anonymous namespace)::greeting"), 1);
    EXPECT_EQ(named("(anonymous namespace)::other_service"), 1);
    seam<other_service>::clear();
    EXPECT_EQ(named("(anonymous namespace)::other_service"), 0);
    seams::reset_all();
    EXPECT_EQ(seams::installed_interfaces(), std::vector<std::string>{});
}

TEST(Seam, ACallerKeepsItsImplementationAliveWhileItIsReplaced) {
    seam<greeting>::install(std::make_shared<fixed_greeting>(1));
    // held is a second owner. reset_all drops only the seam's own share, so the object lives until
    // held goes out of scope.
    const auto held = seam<greeting>::get();
    seams::reset_all();
    EXPECT_EQ(held->value(), 1);
}

TEST(Seam, ReadersAndAWriterOnManyThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                // g owns the implementation for the whole statement, so both value() calls reach
                // the same live object even when the writer replaces it in between.
                if (const auto g = seam<greeting>::get()) wrong += (g->value() < 1 || g->value() > 2000) ? 1 : 0;
            }
        });
    }
    for (int i = 1; i <= 2000; ++i) {
        seam<greeting>::install(std::make_shared<fixed_greeting>(i));
        // Every third round empties the seam, so readers can meet null as well as the values 1 to
        // 2000.
        if (i % 3 == 0) seam<greeting>::clear();
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
