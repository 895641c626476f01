// The reactions to lost content and lost task folders, and "rapport.txt".

#include "error_notices.h"

#include "core/local_folder_deletion.h"
#include "core/logger.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "platform/file.h"
#include "platform/launcher.h"
#include "platform/private_folder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using error_test::manager;

// Deletes nothing and reports success. It writes to the same journal as the other doubles, so a
// test can check the order of the deletions against task removals and the session reset.
class recording_deletion : public local_folder_deletion {
public:
    explicit recording_deletion(seam_doubles::journal& j) : log(j) {}
    bool delete_folder_contents(const std::string& folder, bool including_folder) override {
        log.add("delete_folder_contents(" + folder + (including_folder ? ",true)" : ",false)"));
        return true;
    }

private:
    // Held by reference, so the journal must outlive this object.
    seam_doubles::journal& log;
};

// The removal arrives on another thread, so the calls and the thread id are written and read under
// the mutex. The thread id is that of the latest call only.
class thread_recording_removal : public sync_task_removal {
public:
    void remove_sync_task(int task_id, const std::string& folder) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::to_string(task_id) + "," + folder);
        thread = std::this_thread::get_id();
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    std::thread::id thread;
};

class ErrorReactions : public error_test::fixture {
protected:
    void SetUp() override {
        // The base set-up goes first, so that nothing it installs can take the place of the
        // deletion double and the tasks set here.
        error_test::fixture::SetUp();
        seam<local_folder_deletion>::install(std::make_shared<recording_deletion>(doubles.calls));
        doubles.configuration_double->tasks = {{3, "/home/u/Sync"}, {8, "/data/Team"}};
    }
};

// The messages of "gui_msgs": type and text.
std::vector<std::pair<int, std::string>> gui_messages() {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& m : msgdispatch::instance()->fetch_group(GUI_MSGS)) {
        out.emplace_back(m->get<guilogging::guilogging>(GUI_MSG_TYPE), m->get<std::string>(GUI_MSG_MESSAGE));
    }
    return out;
}

TEST_F(ErrorReactions, UserContentDeletedRemovesTasksSessionAndFoldersThenCloses) {
    translations::instance()->load();
    kestro_test::log_capture log(loglevel::info);
    manager().on_user_content_deleted();
    // The order is the point of this comparison. Both tasks are removed before the session is
    // reset, and both before any folder is deleted, so no task is still at work on a folder that
    // is being emptied.
    EXPECT_EQ(doubles.calls.all(),
              (std::vector<std::string>{"remove_sync_task(3,/home/u/Sync)", "remove_sync_task(8,/data/Team)",
                                        "reset(false)", "delete_folder_contents(/home/u/Sync,true)",
                                        "delete_folder_contents(/data/Team,true)"}));
    const auto close = msgdispatch::instance()->fetch_messages(MSG_CLOSE_APP);
    ASSERT_EQ(close.size(), 1u);
    // The value is read back with the type it must have been sent with; the expected 1 is an
    // integer.
    EXPECT_EQ(close[0]->get<std::int32_t>(MSG_CLOSE_APP), 1) << "an int, not a bool";
    const std::string text = log.text();
    const std::string line = logger::format_line("", loglevel::info, guilogging::none,
                                                 translations::instance()->tr("TL2_DELETE_USER_CONTENT_ERROR"));
    // The first three characters of the formatted line are left out, so only the rest has to occur
    // in the captured log.
    EXPECT_NE(text.find(line.substr(3)), std::string::npos) << text;
    EXPECT_TRUE(gui_messages().empty());
}

// Each need is taken away in turn: first the means to remove tasks, then the configuration that
// lists them. Either one missing must stop the reaction before its first step, as deleting the
// folders of tasks that are still running is what has to be prevented.
TEST_F(ErrorReactions, UserContentIsNotDeletedWhenTheTasksCannotBeStoppedFirst) {
    seam<sync_task_removal>::clear();
    manager().on_user_content_deleted();
    // Put back so that the second attempt fails for the missing configuration alone.
    seam<sync_task_removal>::install(doubles.removal_double);
    seam<sync_configuration>::clear();
    manager().on_user_content_deleted();
    EXPECT_TRUE(doubles.calls.all().empty()) << "nothing removed, reset or deleted";
    EXPECT_TRUE(msgdispatch::instance()->fetch_messages(MSG_CLOSE_APP).empty());
}

TEST_F(ErrorReactions, ALostTaskFolderIsRemovedOnAThreadOfItsOwnAndTheUserIsTold) {
    auto removal = std::make_shared<thread_recording_removal>();
    seam<sync_task_removal>::install(removal);
    for (bool deleted : {true, false}) {
        SCOPED_TRACE(deleted);
        manager().on_task_remote_folder_lost_async(4, "/home/u/Sync", deleted);
        std::vector<std::pair<int, std::string>> shown;
        // The call returns before its work is done, so the test polls for the message. The user is
        // told after the task has been removed, which means that the removal is already recorded
        // once the message is seen.
        while (shown.empty()) {
            shown = gui_messages();
            std::this_thread::yield();
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, guilogging::error);
        // Both rounds use the same task and folder, so only the flag can account for the different
        // text.
        const char* key = deleted ? "TL_GUI_TASK_REMOTE_FOLDER_DELETED" : "TL_GUI_TASK_REMOTE_FOLDER_PERMISSION_DENIED";
        EXPECT_EQ(shown[0].second, translations::instance()->tr(key, "/home/u/Sync"));
    }
    std::lock_guard<std::mutex> lock(removal->mutex);
    EXPECT_EQ(removal->calls, (std::vector<std::string>{"4,/home/u/Sync", "4,/home/u/Sync"}));
    // The work must not run on the calling thread, and the recorded id proves that it did not.
    EXPECT_NE(removal->thread, std::this_thread::get_id());
}

TEST_F(ErrorReactions, ALostTaskFolderIsNotAnnouncedWhenTheTaskCannotBeRemoved) {
    seam<sync_task_removal>::clear();
    // This variant does its work before it returns, so the empty mailbox can be checked at once
    // without waiting.
    manager().on_task_remote_folder_lost(4, "/home/u/Sync", true);
    EXPECT_TRUE(gui_messages().empty());
}

class PathListReport : public ::testing::Test {
protected:
    void SetUp() override { plat::set_launcher(&launcher); }
    // The launcher is a member of the fixture and ends with it, so the global pointer to it is
    // cleared here. Injected file faults are global too and would otherwise reach the next test.
    void TearDown() override {
        plat::set_launcher(nullptr);
        plat::file_faults::clear();
    }
    static std::string report_path() {
        std::string refusal;
        return plat::private_working_area(refusal) + "/rapport.txt";
    }
    plat::recording_launcher launcher;
};

TEST_F(PathListReport, ThreeLinesWithCrLfInUtf8WithAByteOrderMark) {
    // The older text is longer than the new report, so a file that was overwritten without being
    // cut short would keep a tail and fail the comparison.
    kestro_test::write_file(report_path(), "an older report that is much longer than the new one\r\n");
    EXPECT_TRUE(write_path_list_report({"/t/a", "/t/é/b", "/t/c"}));
    // The bytes EF BB BF are the UTF-8 byte order mark and C3 A9 is the letter é. The last line
    // ends with CR LF as well. In a literal a hex escape takes in every hex digit that follows,
    // and here the slashes end them.
    EXPECT_EQ(kestro_test::read_file(report_path()), "\xEF\xBB\xBF/t/a\r\n/t/\xC3\xA9/b\r\n/t/c\r\n");
    const auto launches = launcher.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].what, plat::recording_launcher::kind::open_document);
    EXPECT_EQ(launches[0].target, report_path());
}

TEST_F(PathListReport, AReportThatCannotBeWrittenIsNotShown) {
    kestro_test::write_file(report_path(), "old");
    // The fault hits only the opening of this one path, so the old report is still there
    // afterwards with its content unchanged.
    plat::file_faults::inject(report_path(), plat::file_faults::operation::open, plat::file_error::access_denied);
    EXPECT_TRUE(write_path_list_report({"/t/a"}));
    // Opening the document now would show the user the old list as if it were the new one.
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_EQ(kestro_test::read_file(report_path()), "old");
}

}  // namespace
