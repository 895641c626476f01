// What a test process that is killed leaves behind: its children end with it, and its sandbox
// is removed by the next test that starts.
#include "support/child_process.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A pid whose process has ended and been reaped.
long ended_pid() {
    // The child leaves through _exit, which skips exit handlers and does not flush the output
    // buffers it copied from the test process. Without the waitpid it would stay a zombie whose
    // pid still shows up in /proc.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// True when /proc no longer lists the process or lists it as a zombie, which has ended but is not
// yet reaped. The search for ")" runs from the end because the program name in parentheses may
// itself contain one. In "4711 (sleep) Z 1" it is at 11, so the state is at 13.
bool gone_or_dead(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z';
}

TEST(TestLeftovers, SandboxesOfEndedProcessesAreRemovedAndNoOther) {
    const std::string base = kestro_test::make_temp_dir("sandboxes");
    const std::string self = kestro_test::process_identity(::getpid());
    // An empty identity would make the loop below write no owner file, and the "live" row would
    // silently test the unowned case.
    ASSERT_FALSE(self.empty());
    struct row {
        const char* name;
        std::string owner;  // empty: no owner file
        bool kept;
    };
    // An owner file holds a pid and a second value. The first row's process has ended; the second
    // names this live process with another second value, as when a pid is given out again, so both
    // go. A live, absent or unreadable owner keeps the folder, and so does a name without the
    // "kestro-test-" prefix, even if its owner has ended.
    const row rows[] = {
        {"kestro-test-ended", std::to_string(ended_pid()) + " 12345", false},
        {"kestro-test-pid-given-again", std::to_string(::getpid()) + " 1", false},
        {"kestro-test-live", self, true},
        {"kestro-test-unowned", "", true},
        {"kestro-test-unreadable-owner", "not a pid", true},
        {"other-folder", std::to_string(ended_pid()) + " 12345", true},
    };
    for (const row& r : rows) {
        fs::create_directories(fs::path(base) / r.name / "work");
        // A file two levels down means that the removal has to be recursive.
        std::ofstream(fs::path(base) / r.name / "work" / "data") << "content";
        if (!r.owner.empty()) std::ofstream(fs::path(base) / r.name / "owner") << r.owner;
    }
    kestro_test::remove_abandoned_sandboxes(base);
    for (const row& r : rows) EXPECT_EQ(fs::exists(fs::path(base) / r.name), r.kept) << r.name;
}

TEST(TestLeftovers, OwnSandboxNamesThisProcess) {
    std::ifstream owner(fs::path(kestro_test::sandbox_root()) / "owner");
    std::string pid, started;
    // Reading word by word ignores a trailing newline in the file.
    ASSERT_TRUE(owner >> pid >> started);
    EXPECT_EQ(pid + " " + started, kestro_test::process_identity(::getpid()));
}

TEST(TestLeftovers, AChildEndsWithTheThreadThatStartedIt) {
    // Declared outside the thread, so the object outlives its starter and the process can end only
    // by the thread's end, not by the destructor.
    std::unique_ptr<kestro_test::child_process> child;
    long pid = 0;
    std::thread starter([&] {
        child = std::make_unique<kestro_test::child_process>();
        child->start("sleep", {"600"});
        // A failed ASSERT leaves just the lambda. `pid` then stays 0, and the check after the join
        // stops the test.
        ASSERT_TRUE(child->waitForStarted(30000));
        pid = static_cast<long>(child->processId());
        // Destroyed later by the test's thread, which then owns it.
        child->moveToThread(QCoreApplication::instance()->thread());
    });
    starter.join();
    ASSERT_GT(pid, 0);
    // The child sleeps for 600 s, so if it is gone within these 30 s it did not simply run out.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gone_or_dead(pid) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone_or_dead(pid)) << "the child outlived the thread that started it";
    // Lets QProcess take note of the end before it is destroyed.
    child->waitForFinished(5000);
    child.reset();
}

}  // namespace
