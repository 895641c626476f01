// The start-up check that every task folder exists, on the settings' task records.

#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "database/serverconfig.h"
#include "filesystem/folder_lock_registry.h"
#include "filesystem/fs_test_support.h"
#include "filesystem/task_directories.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs check_task_directories against a temporary directory in which some task folders exist and
// others do not, and looks at its return value, the task list it leaves, the messages queued for
// the user and, in one case, the log text. The helpers build records with just an id and a folder,
// reduce a list to its ids for comparison, and take the queued messages. The dispatcher's queue is
// shared by the whole process, so the fixture empties it before each test and a test reads it once
// after the call.
synctask task(int id, const std::string& folder) {
    synctask t;
    t.id = id;
    t.local_folder = folder;
    return t;
}

std::vector<int> ids(const std::vector<synctask>& tasks) {
    std::vector<int> out;
    for (const auto& t : tasks) out.push_back(t.id);
    return out;
}

// The messages for the user: kind and text.
std::vector<std::pair<int, std::string>> shown() {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& m : msgdispatch::instance()->fetch_group(GUI_MSGS)) {
        out.emplace_back(m->get<guilogging::guilogging>(GUI_MSG_TYPE), m->get<std::string>(GUI_MSG_MESSAGE));
    }
    return out;
}

class TaskDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kestro_test::make_temp_dir("tasks");
        for (const char* name : {"one", "two"}) ::mkdir((dir + "/" + name).c_str(), 0755);
        // The result is dropped on purpose: the call empties the queue, so a message left by an
        // earlier test cannot add to the counts.
        shown();
    }
    std::string dir;
};

TEST_F(TaskDirectories, TwoMissingFoldersArePutBeforeTheUserInOneMessage) {
    std::vector<synctask> tasks = {task(1, dir + "/one"), task(2, dir + "/gone"), task(3, dir + "/two"),
                                   task(4, dir + "/lost")};
    fs_test::log_capture log;
    logger::instance()->set_level(loglevel::none);  // the message shows whatever the threshold
    EXPECT_FALSE(check_task_directories(tasks, true));
    // Tasks 2 and 4 point to folders SetUp did not make, so the remove flag takes them out, while
    // 1 and 3 keep their order.
    EXPECT_EQ(ids(tasks), (std::vector<int>{1, 3}));

    const auto messages = shown();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, guilogging::error);
    EXPECT_EQ(messages[0].second, "The following synchronized folders cannot be found:\n"
                                  "\t- \"" + dir + "/gone\"\n"
                                  "\t- \"" + dir + "/lost\"\n"
                                  "The synchronization of these folders has been suspended. Please check that they "
                                  "have not been moved, renamed or deleted.");
    // The logger is one shared instance, so the level set above would otherwise carry over into
    // later tests, such as the next one, which reads the log.
    logger::instance()->set_level(loglevel::debug);
}

TEST_F(TaskDirectories, OneMissingFolderGetsTheSingularMessageAndAnErrorLine) {
    std::vector<synctask> tasks = {task(1, dir + "/gone"), task(2, dir + "/one")};
    fs_test::log_capture log;
    EXPECT_FALSE(check_task_directories(tasks, false));
    EXPECT_EQ(ids(tasks), (std::vector<int>{1, 2})) << "without the remove flag the list stays";
    const auto messages = shown();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, "The following synchronized folder cannot be found:\n"
                                  "\t- \"" + dir + "/gone\"\n"
                                  "The synchronization of this folder has been suspended. Please check that it has "
                                  "not been moved, renamed or deleted.");
    EXPECT_NE(log.text().find(translations::instance()->tr("TL2_TASK_DIRECTORY_NOT_FOUND", dir + "/gone")),
              std::string::npos);
}

TEST_F(TaskDirectories, EveryFolderPresentAndNoneLeftHeld) {
    std::vector<synctask> tasks = {task(1, dir + "/one"), task(2, dir + "/two")};
    // One folder is already locked when the check begins and the other is not, so both starting
    // points are covered.
    ASSERT_TRUE(folder_lock_registry::instance().lock(dir + "/one"));
    EXPECT_TRUE(check_task_directories(tasks, true));
    EXPECT_EQ(ids(tasks), (std::vector<int>{1, 2}));
    EXPECT_TRUE(shown().empty());
    // A false from unlock means there was nothing to release, so these two lines show that neither
    // folder is still held.
    EXPECT_FALSE(folder_lock_registry::instance().unlock(dir + "/one")) << "the lock held before is released";
    EXPECT_FALSE(folder_lock_registry::instance().unlock(dir + "/two"));

    std::vector<synctask> none;
    // An empty list has no missing folder and counts as success.
    EXPECT_TRUE(check_task_directories(none, true));
}

}  // namespace
