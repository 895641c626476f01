// The engine's start-up sequence against the emulator: the platform's checks and the tasks
// whose platform folder is gone.

#include "startup_support.h"

namespace enginetest {
namespace {

using StartupSequence = StartupTest;

// The capture is the fixture's, which outlives the threads the start leaves running.
bool initialise(kestro_test::log_capture& capture, bool& report_error, std::string& log_text) {
    make_shared_registry();
    const bool started = applicationinitialisation::instance()->initialise(report_error);
    log_text = capture.text();
    return started;
}

// A platform without any event yet (latest event 0) starts like any other.
TEST_P(StartupSequence, PlatformWithoutEventsStarts) {
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/sync/?","body":{"latest":0}})");
    local_file("here.txt", "here");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().count("here.txt"), 1u);
}

// A platform that never tells its latest event stops the start after a bounded wait.
TEST_P(StartupSequence, UnansweredLatestEventEndsTheStart) {
    api_test::clear_requests(*emulator);
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/sync/?","status":500})");
    add_task(TwoWays);
    install_engine_seams();
    bool report_error = false;
    std::string log;
    EXPECT_FALSE(initialise(engine_log(), report_error, log));
    EXPECT_TRUE(report_error);
    EXPECT_TRUE(api_test::has_line(log, "FATAL", translations::instance()->tr("TL2_NOLASTEVENTID")));
    std::size_t asked = 0;
    for (const auto& request : api_test::requests(*emulator))
        if (request.method == "GET" && (request.target == "/api/sync/" || request.target == "/api/sync")) ++asked;
    EXPECT_EQ(asked, 3u);
}

TEST_P(StartupSequence, PlatformVersionBoundary) {
    for (const char* version : {"6.1.1079", "6.1.1080"}) {
        SCOPED_TRACE(version);
        stop_engine();
        api_test::clear_faults(*emulator);
        api_test::add_fault(*emulator, std::string(R"({"version_header":")") + version + "\"}");
        add_task(TwoWays);
        install_engine_seams();
        seam<remote_tree_builder>::install(std::make_shared<platform_mapper_tree_builder>());
        bool report_error = true;
        std::string log;
        const bool started = initialise(engine_log(), report_error, log);
        const bool too_old = std::string(version) == "6.1.1079";
        EXPECT_EQ(started, !too_old) << log;
        if (too_old) {
            EXPECT_FALSE(report_error);
            EXPECT_NE(log.find(translations::instance()->tr("TL_GUI_PLATFORM_VERSION_ERROR")), std::string::npos);
        }
        configurationmanager::instance()->remove_task(task_id);
    }
}

// A task whose platform folder is gone is purged; the other task still starts. Alone, the
// start fails and asks for the generic report.
TEST_P(StartupSequence, TaskWithoutPlatformFolderIsPurged) {
    const std::int64_t gone = make_folder(root, "gone");
    const std::string gone_root = kestro_test::make_temp_dir("gone");
    const int gone_id = configurationmanager::instance()->add_task(gone_root, gone, TwoWays, NoOverride);
    ASSERT_NE(gone_id, 0);
    ASSERT_EQ(client.delete_folder(gone), API_OK);
    local_file("kept.txt", "kept");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().count("kept.txt"), 1u);
    std::string priority;
    bool synced = false;
    EXPECT_EQ(databasemanager::instance()->getTaskSync(gone_id, priority, synced), -1);
    EXPECT_EQ(TaskManager::instance()->getTask(gone_id), nullptr);

    stop_engine();
    configurationmanager::instance()->remove_task(task_id);
    install_engine_seams();
    bool report_error = false;
    std::string log;
    EXPECT_FALSE(initialise(engine_log(), report_error, log));
    EXPECT_TRUE(report_error);
}

// A task whose local folder is missing at the start is left out of this run and the user is
// told; every other task starts and synchronises, and nothing of the missing task's platform
// folder is touched.
TEST_P(StartupSequence, TaskWhoseFolderIsMissingIsLeftOutAndTheOthersStart) {
    const std::int64_t elsewhere = make_folder(root, "elsewhere");
    ASSERT_NE(remote_file("kept-there.txt", "there", elsewhere), 0);
    const std::string missing_root = kestro_test::make_temp_dir("unplugged") + "/elsewhere";
    const int missing_id = configurationmanager::instance()->add_task(missing_root, elsewhere, TwoWays, NoOverride);
    ASSERT_NE(missing_id, 0);
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(missing_root)));
    local_file("kept.txt", "kept");
    ASSERT_NE(remote_file("from-platform.txt", "down", top), 0);
    add_task(TwoWays);

    ASSERT_TRUE(start_engine()) << start_log;
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().count("kept.txt"), 1u);
    EXPECT_EQ(local_state().count("from-platform.txt"), 1u);
    EXPECT_EQ(TaskManager::instance()->getTask(missing_id), nullptr);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing_root)));
    EXPECT_NE(start_log.find(translations::instance()->tr("TL_GUI_TASK_DIRECTORY_NOT_FOUND")), std::string::npos);
    const folder_tree_result there = client.get_folder_tree(elsewhere, -1, 0);
    ASSERT_TRUE(there.tree);
    ASSERT_EQ(there.tree->files.size(), 1u);
    EXPECT_EQ(there.tree->files.front()->name, "kept-there.txt");
}

INSTANTIATE_TEST_SUITE_P(Emulator, StartupSequence, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
