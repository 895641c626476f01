// The running engine against the emulator when the user acts right after the client did: the
// platform's event of the client's own upload is read after the user saved or moved the file
// again, and is known as the client's own by what the platform answered, not by when it came.

#include "startup_support.h"

#include <QThread>

#include <functional>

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

INSTANTIATE_TEST_SUITE_P(Emulator, RunningEngineRaces, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
