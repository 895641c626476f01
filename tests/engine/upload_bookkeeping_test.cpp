// A transfer thread that goes on with the next upload of a burst sends it while the steps left
// of the one before (its file row, its shown state, its path let go) still run: the synced
// state is held back here by a slow state store, as the shell server's may be. Until those
// steps end the path stays held, a new change of the file waits, and the platform's echo of the
// upload is known as the client's own.

#include "api/block_upload.h"
#include "api/support/block_support.h"
#include "engine/transfer_test_support.h"
#include "transfers/busy_paths_registry.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace enginetest {
namespace {

using steady = std::chrono::steady_clock;

// Shows the synced state (1) of the paths it is told of only once they are let through, or
// after a pause, and notes when it did.
class slow_synced_states : public state_recorder {
public:
    void set_path_state(int task_id, const std::string& path, int state, bool notify) override {
        if (state == 1) {
            std::unique_lock<std::mutex> lock(mutex_);
            reached_.insert(path);
            changed_.notify_all();
            if (held_.count(path) != 0) changed_.wait(lock, [&] { return held_.count(path) == 0; });
            lock.unlock();
            std::this_thread::sleep_for(pause_);
        }
        state_recorder::set_path_state(task_id, path, state, notify);
        std::lock_guard<std::mutex> lock(mutex_);
        if (state == 1) shown_at_[path] = steady::now();
    }

    void pause_each(std::chrono::milliseconds pause) { pause_ = pause; }
    void hold(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.insert(path);
    }
    void let_through(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(path);
        changed_.notify_all();
    }
    bool reached(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_.count(path) != 0;
    }
    // In seconds of the monotonic clock, as the emulator's log; 0 when never shown.
    double shown_at(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = shown_at_.find(path);
        if (found == shown_at_.end()) return 0;
        return std::chrono::duration<double>(found->second.time_since_epoch()).count();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::milliseconds pause_{0};
    std::set<std::string> held_;
    std::set<std::string> reached_;
    std::map<std::string, steady::time_point> shown_at_;
};

class UploadBookkeeping : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        slow = std::make_shared<slow_synced_states>();
        seam<path_state_store>::install(slow);
        states = slow;
    }

    std::string queue(const std::string& name, const std::string& content) {
        const std::string path = root_path + "/" + name;
        kestro_test::write_file(path, content);
        manager()->queueUpload(upload_event(path));
        return path;
    }

    std::string put_target(const std::string& name, const std::string& content) {
        return "/api/sync/upload/" + upload_key(name, content.size(), api_test::md5(content), root);
    }

    // The other thread is held in that upload meanwhile, so that the thread that sent the file
    // before it goes on with the queue.
    void stall_upload_of(const std::string& name, const std::string& content) {
        api_test::add_fault(*emulator, R"({"path":")" + put_target(name, content) + R"(","stall":0.5,"times":1})");
    }

    static const api_test::timed_request* find(const std::vector<api_test::timed_request>& log,
                                               const std::string& method, const std::string& target) {
        for (const api_test::timed_request& r : log)
            if (r.method == method && r.target == target) return &r;
        return nullptr;
    }

    // Two threads: the file's steps left are held once it is sent, and its thread goes on with
    // `count` further files while the other thread is stalled in the first of them. Returns once
    // those files are on the platform and only the held upload is left running.
    void send_with_steps_held(const std::string& name, const std::string& content, const std::string& others,
                              int count) {
        const std::string path = root_path + "/" + name;
        slow->hold(path);
        stall_upload_of(others + "0.bin", others + " 0");
        queue(name, content);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(others + std::to_string(i) + ".bin");
            queue(names.back(), others + " " + std::to_string(i));
        }
        ASSERT_TRUE(api_test::pump_while_not([&] { return slow->reached(path); }, 20000));
        ASSERT_TRUE(api_test::pump_while_not(
            [&] {
                for (const std::string& other : names)
                    if (!platform_file(other)) return false;
                return true;
            },
            20000));
        ASSERT_TRUE(api_test::pump_while_not([&] { return manager()->runningUploadCount() == 1; }, 20000));
    }

    static bool path_held(const std::string& path) {
        busy_paths_registry* busy = busy_paths_registry::instance();
        if (!busy->add_path(path, 0)) return true;
        busy->remove_path(path);
        return false;
    }

    std::shared_ptr<slow_synced_states> slow;
};

// One transfer thread, each file's synced state slow to show: every upload after the first goes
// to the platform before the steps left of the one before it have ended, and every file still
// ends sent, recorded and shown synced.
TEST_P(UploadBookkeeping, TheNextUploadGoesWhileTheStepsLeftOfTheLastOneRun) {
    constexpr auto pause = std::chrono::milliseconds(300);
    slow->pause_each(pause);
    manager()->createTransferPool(1);
    std::vector<std::string> names, contents, paths;
    for (int i = 0; i < 4; ++i) {
        names.push_back("slot" + std::to_string(i) + ".bin");
        contents.push_back(api_test::random_content(3000 + 500 * i, 80 + i));
        paths.push_back(queue(names.back(), contents.back()));
    }
    ASSERT_TRUE(api_test::pump_while_not([&] { return transfers_idle(); }));

    const auto log = api_test::timed_requests(*emulator);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const api_test::timed_request* next = find(log, "PUT", put_target(names[i + 1], contents[i + 1]));
        ASSERT_TRUE(next) << names[i + 1];
        const double shown = slow->shown_at(paths[i]);
        ASSERT_GT(shown, 0) << names[i];
        EXPECT_LT(next->began, shown) << "the upload of " << names[i + 1] << " waited "
                                      << 1000 * (next->began - shown) << " ms past the steps left of " << names[i];
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto file = platform_file(names[i]);
        ASSERT_TRUE(file) << names[i];
        EXPECT_EQ(file->hash, api_test::md5(contents[i])) << names[i];
        EXPECT_EQ(registry().id_by_path(1, paths[i], true, false, local_tree_index), file->id) << names[i];
        EXPECT_TRUE(shown(paths[i], "1")) << names[i];
        EXPECT_FALSE(path_held(paths[i])) << names[i];
        EXPECT_FALSE(manager()->localContentWaiting(1, paths[i])) << names[i];
    }
}

// Two transfer threads, and the steps left of one upload held while its thread goes on with the
// next files: the path stays held and its change counts as still on its way up, the platform's
// echo of the upload is known as the client's own, and an edit made meanwhile waits for those
// steps rather than meet the held path on the free thread, then goes up.
TEST_P(UploadBookkeeping, AnEditWaitsForTheStepsLeftOfItsFilesUpload) {
    manager()->createTransferPool(2);
    const std::string name = "edited.bin";
    const std::string first = api_test::random_content(4000, 7), second = api_test::random_content(4500, 8);
    const std::string path = root_path + "/" + name;
    // Going on, its thread sends the others meanwhile; the other thread ends its turn.
    ASSERT_NO_FATAL_FAILURE(send_with_steps_held(name, first, "other", 3));

    EXPECT_TRUE(path_held(path));
    EXPECT_TRUE(manager()->localContentWaiting(1, path));
    const auto sent = platform_file(name);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->hash, api_test::md5(first));
    EXPECT_TRUE(manager()->holdsOwnUpload(1, sent->id));

    kestro_test::write_file(path, second);
    manager()->queueUpload(upload_event(path));
    const auto until = steady::now() + std::chrono::milliseconds(400);
    api_test::pump_while_not([&] { return steady::now() > until; });
    EXPECT_FALSE(find(api_test::timed_requests(*emulator), "PUT", put_target(name, second)))
        << "the edit went up before the steps left of the last upload ended";

    slow->let_through(path);
    ASSERT_TRUE(api_test::pump_while_not([&] { return transfers_idle(); }));
    const auto now = platform_file(name);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->hash, api_test::md5(second));
    EXPECT_EQ(registry().id_by_path(1, path, true, false, local_tree_index), now->id);
    EXPECT_FALSE(shown(path, "4")) << "an upload of the file met its held path";
    EXPECT_FALSE(path_held(path));
    EXPECT_FALSE(manager()->localContentWaiting(1, path));
}

// The same name in another Unicode normal form, made while the steps left of the first file's
// upload are held: it waits for those steps rather than meet the held path and spend an attempt,
// then its case check finds the first file in the trees and refuses it.
TEST_P(UploadBookkeeping, AnotherSpellingWaitsForTheRowItsCaseCheckReads) {
    manager()->createTransferPool(2);
    const std::string composed = "caf\xc3\xa9.txt", decomposed = "cafe\xcc\x81.txt";
    const std::string first = root_path + "/" + composed, second = root_path + "/" + decomposed;
    ASSERT_NO_FATAL_FAILURE(send_with_steps_held(composed, "the first spelling", "next", 2));

    queue(decomposed, "the other spelling");
    const auto until = steady::now() + std::chrono::milliseconds(400);
    api_test::pump_while_not([&] { return steady::now() > until; });
    slow->let_through(first);
    ASSERT_TRUE(api_test::pump_while_not([&] { return transfers_idle(); }));

    EXPECT_FALSE(find(api_test::timed_requests(*emulator), "PUT", put_target(decomposed, "the other spelling")))
        << "the other spelling went up beside the first";
    // Sending (2), then refused by its case check (4); a 4 alone is the held path met.
    std::vector<std::string> seen;
    for (const std::string& call : states->all())
        if (call.rfind("1|" + second + "|", 0) == 0) seen.push_back(call.substr(call.rfind('|') + 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "4"}));
    const auto sent = platform_file(composed);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->hash, api_test::md5("the first spelling"));
}

INSTANTIATE_TEST_SUITE_P(Plain, UploadBookkeeping, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
