// The running engine against the emulator when the user acts right after the client did: the
// platform's event of the client's own upload is read after the user saved or moved the file
// again, and is known as the client's own by what the platform answered, not by when it came.
// And while the client reads: a file written slowly reaches the platform only as it ends.

#include "startup_support.h"

#include <QFile>
#include <QThread>

#include <functional>
#include <thread>

namespace enginetest {
namespace {

class RunningEngineRaces : public StartupTest {
protected:
    // Pumps until the platform holds the content at the path and no upload runs, while the
    // event stream answers that nothing happened: the platform's event of that upload is read
    // only after the user's next step, as on a busy line.
    bool uploaded(const std::string& path, const std::string& content) {
        EXPECT_EQ(emulator->control("POST", "faults", R"({"path":"/api/sync/event/.*","status":202,"body":{"events":[]}})")
                          .status / 100,
                  2);
        return api_test::pump_while_not(
            [&] {
                const auto remote = remote_state();
                const auto found = remote.find(path);
                return found != remote.end() && found->second == md5_text(content) &&
                       EventManager::instance()->runningUploadCount() == 0;
            },
            60000);
    }
    // The user's next step, about 0.3 s later; then the platform's events flow again.
    void user_then(const std::function<void()>& step) {
        QThread::msleep(300);
        step();
        emulator->control("DELETE", "faults");
    }
};

TEST_P(RunningEngineRaces, ASaveRightAfterAnUploadIsSentNotTakenForAConflict) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    local_file("report.txt", "first save");
    ASSERT_TRUE(uploaded("report.txt", "first save"));
    user_then([&] { local_file("report.txt", "second save, a little longer"); });
    ASSERT_TRUE(settle());

    const std::map<std::string, std::string> expected{{"report.txt", md5_text("second save, a little longer")}};
    EXPECT_EQ(local_state(), expected);
    EXPECT_EQ(remote_state(), expected);

    // The same with the upload of an edit, whose event is a change of the file, not a creation.
    local_file("report.txt", "third save");
    ASSERT_TRUE(uploaded("report.txt", "third save"));
    user_then([&] { local_file("report.txt", "fourth save"); });
    ASSERT_TRUE(settle());
    const std::map<std::string, std::string> edited{{"report.txt", md5_text("fourth save")}};
    EXPECT_EQ(local_state(), edited);
    EXPECT_EQ(remote_state(), edited);
}

TEST_P(RunningEngineRaces, AFileMovedRightAfterItsUploadIsOnlyAtItsNewPlace) {
    local_file("archive/keep.txt", "kept");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    local_file("draft.txt", "moved soon");
    ASSERT_TRUE(uploaded("draft.txt", "moved soon"));
    user_then([&] {
        EXPECT_TRUE(QDir().rename(QString::fromStdString(task_root + "/draft.txt"),
                                  QString::fromStdString(task_root + "/archive/draft.txt")));
    });
    ASSERT_TRUE(settle());

    const std::map<std::string, std::string> expected{{"archive/", ""},
                                                      {"archive/keep.txt", md5_text("kept")},
                                                      {"archive/draft.txt", md5_text("moved soon")}};
    EXPECT_EQ(local_state(), expected);
    EXPECT_EQ(remote_state(), expected);
}

// A program that writes a file piece by piece, 20 pieces half a second apart, flushed each time:
// a new file, an existing one emptied first and written again, and one overwritten in place.
// Whatever the engine reads on the way, the platform ends with the last content and holds no
// version of it that was only partly written.
TEST_P(RunningEngineRaces, AFileWrittenSlowlyReachesThePlatformOnlyWhole) {
    // The whole settle time, as the client waits it.
    settled_content::set_settle_time(settled_content::default_settle_time);
    constexpr int pieces = 20;
    constexpr int piece_size = 64 * 1024;
    const auto piece = [](char mark, int index) {
        return std::string(piece_size, static_cast<char>(mark + index % 26));
    };
    std::string made, refilled, overwritten;
    for (int i = 0; i < pieces; ++i) {
        made += piece('a', i);
        refilled += piece('A', i);
        overwritten += piece('A', i + 7);
    }
    const std::string original(pieces * piece_size, 'o');
    local_file("refilled.bin", original);
    local_file("overwritten.bin", original);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_EQ(remote_state().at("refilled.bin"), md5_text(original));
    ASSERT_EQ(remote_state().at("overwritten.bin"), md5_text(original));

    std::atomic<bool> written{false};
    std::thread writer([&] {
        QFile fresh(QString::fromStdString(task_root + "/made.bin"));
        QFile emptied(QString::fromStdString(task_root + "/refilled.bin"));
        QFile in_place(QString::fromStdString(task_root + "/overwritten.bin"));
        if (fresh.open(QIODevice::WriteOnly) && emptied.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            in_place.open(QIODevice::ReadWrite)) {
            for (int i = 0; i < pieces; ++i) {
                fresh.write(piece('a', i).data(), piece_size);
                emptied.write(piece('A', i).data(), piece_size);
                in_place.seek(static_cast<qint64>(i) * piece_size);
                in_place.write(piece('A', i + 7).data(), piece_size);
                for (QFile* file : {&fresh, &emptied, &in_place}) file->flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        written = true;
    });
    const bool finished = api_test::pump_while_not([&] { return written.load(); }, 60000);
    writer.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(settle());

    const std::map<std::string, std::string> expected{{"made.bin", md5_text(made)},
                                                      {"overwritten.bin", md5_text(overwritten)},
                                                      {"refilled.bin", md5_text(refilled)}};
    EXPECT_EQ(local_state(), expected);
    EXPECT_EQ(remote_state(), expected);
    // The platform's versions of each file, newest first: the whole new content, and before it
    // the file as it was.
    EXPECT_EQ(platform_versions("made.bin"), std::vector<std::string>{md5_text(made)});
    EXPECT_EQ(platform_versions("refilled.bin"),
              (std::vector<std::string>{md5_text(refilled), md5_text(original)}));
    EXPECT_EQ(platform_versions("overwritten.bin"),
              (std::vector<std::string>{md5_text(overwritten), md5_text(original)}));
}

INSTANTIATE_TEST_SUITE_P(Emulator, RunningEngineRaces, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
