// Local paths longer than the file system takes, in front of a running task against the platform
// emulator, with the GUI updater and the hub as in the running program: a platform folder tree
// that crosses the path limit, and names over the name limit, come down as far as they can, the
// rest is a row of the error list that the tray menu opens, and their siblings still arrive.

#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "database/database_services.h"
#include "engine/local_pipeline_support.h"
#include "engine/remote_pipeline_support.h"
#include "engine/startup_support.h"
#include "gui/foundation/guiupdater.h"
#include "gui/foundation/tessalymainwindow.h"
#include "gui/foundation/trayicon.h"
#include "gui/messages/error_rows.h"
#include "gui/messages/hub_windows_services.h"
#include "gui/messages/tessalyerrorslist.h"
#include "platform/path_limits.h"
#include "support/files.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

namespace {

// The length of each folder name of the deep trees.
constexpr std::size_t name_bytes = 247;

std::string long_name(char letter) { return std::string(name_bytes, letter); }

QAction* tray_entry(const QString& text) {
    for (QAction* action : trayIcon()->contextMenu()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// The error list's window as the tray menu's "Errors" entry opens it.
TessalyErrorsList* error_list_from_tray() {
    TrayIcon::recreate();
    QAction* entry = tray_entry("&Errors");
    if (!entry) return nullptr;
    entry->trigger();
    for (QWidget* top_level : QApplication::topLevelWidgets())
        if (top_level->isVisible())
            if (auto* list = top_level->findChild<TessalyErrorsList*>()) return list;
    return nullptr;
}

// The path-too-long rows of the list: the local path each names (whole in the element's tool tip,
// the element itself being elided).
std::vector<std::string> too_long_rows(TessalyErrorsList& list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list.count(); ++i)
        if (auto* row = qobject_cast<PathTooLongErrorWidget*>(list.itemWidget(list.item(i))))
            rows.push_back(row->elementText()->toolTip().toStdString());
    return rows;
}

// A pipeline fixture with the GUI updater and the hub in front of it, as in the running program.
template <class Pipeline>
class WithErrorList : public Pipeline {
protected:
    void SetUp() override {
        Pipeline::SetUp();
        if (this->HasFatalFailure()) return;
        translations::instance()->set_language("en");
        error_manager::destroy_instance();
        msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
        install_hub_windows_services();
        hub.listenTo(&updater);
        // The engine's start-up thread is not wanted here: the fixture runs the pipeline itself.
        QObject::disconnect(&updater, &GuiUpdater::sendConnexionState, &hub, nullptr);
    }
    void TearDown() override {
        for (QWidget* top_level : QApplication::topLevelWidgets()) top_level->close();
        error_manager::destroy_instance();
        Pipeline::TearDown();
    }

    // The path-too-long rows of the error list once the GUI updater has handed the hub what the
    // engine registered, sorted.
    std::vector<std::string> rows_shown() {
        updater.guiRefresh();
        QApplication::processEvents();
        TessalyErrorsList* list = error_list_from_tray();
        EXPECT_NE(list, nullptr);
        std::vector<std::string> rows = list ? too_long_rows(*list) : std::vector<std::string>();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The problems the path-too-long rows of the list tell, once rows_shown() has opened it.
    std::set<std::string> problems_shown() {
        std::set<std::string> problems;
        TessalyErrorsList* list = error_list_from_tray();
        for (int i = 0; list && i < list->count(); ++i)
            if (auto* row = qobject_cast<PathTooLongErrorWidget*>(list->itemWidget(list->item(i))))
                problems.insert(row->problemText()->text().toStdString());
        return problems;
    }

    GuiUpdater updater;
    TessalyMainWindow hub;
};

// The deepest level of folders of that name length whose path still fits below the limit.
std::size_t levels_that_fit(const std::string& root) {
    std::size_t fitting = 0;
    while (root.size() + (fitting + 1) * (name_bytes + 1) < PATH_MAX) ++fitting;
    return fitting;
}

using LongPlatformPath = WithErrorList<enginetest::RemotePipelineTest>;

TEST_P(LongPlatformPath, APlatformTreeDeeperThanThePathLimitComesDownAsFarAsItCan) {
    start();
    const std::size_t fitting = levels_that_fit(task_root);
    ASSERT_GT(fitting, 2u);

    std::int64_t parent = top;
    std::string path = task_root;
    std::string first_too_long;
    for (std::size_t level = 1; level <= fitting + 2; ++level) {
        const std::string name = long_name(static_cast<char>('a' + level % 26));
        parent = bob_folder(parent, name);
        path += "/" + name;
        if (level == fitting) bob_file(parent, "deepest.txt", "at the bottom");
        if (level == fitting + 1) first_too_long = path;
        if (level > fitting) bob_file(parent, "below.txt", "below the limit");
    }
    const std::int64_t sibling = bob_folder(top, "sibling");
    bob_file(sibling, "beside.txt", "beside the deep tree");
    bob_file(top, "after.txt", "after the deep tree");

    EXPECT_TRUE(wait_until([&] {
        return content_of(local("sibling/beside.txt")) == "beside the deep tree" &&
               content_of(local("after.txt")) == "after the deep tree";
    }));
    ASSERT_TRUE(wait_idle());
    const std::string deepest_folder = first_too_long.substr(0, first_too_long.rfind('/'));
    EXPECT_EQ(content_of(deepest_folder + "/deepest.txt"), "at the bottom");
    // One row for the folder the tree could not go past.
    EXPECT_EQ(rows_shown(), std::vector<std::string>{first_too_long});
    EXPECT_EQ(problems_shown(), std::set<std::string>{translations::instance()->tr("TL_GUI_ERROR_PATHTOOLONG_PROBLEM")});
}

// A home on ecryptfs takes names of 143 bytes at most, which the platform's names may pass.
TEST_P(LongPlatformPath, ANameOverTheFileSystemsNameLimitIsARowOfTheErrorList) {
    plat::set_path_limits_override(plat::path_limits{143, PATH_MAX});
    start();
    const std::string too_long_name(144, 'n');
    const std::string fitting_name(143, 'f');
    bob_file(top, too_long_name + ".txt", "a name too long");
    const std::int64_t folder = bob_folder(top, too_long_name);
    bob_file(folder, "inside.txt", "inside a folder with a long name");
    bob_file(top, fitting_name, "a name that fits");
    bob_file(top, "after.txt", "after the long names");

    EXPECT_TRUE(wait_until([&] {
        return content_of(local(fitting_name)) == "a name that fits" &&
               content_of(local("after.txt")) == "after the long names";
    }));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(exists(local(too_long_name)));
    EXPECT_FALSE(exists(local(too_long_name + ".txt")));
    EXPECT_EQ(rows_shown(), (std::vector<std::string>{local(too_long_name), local(too_long_name + ".txt")}));
}

INSTANTIATE_TEST_SUITE_P(Plain, LongPlatformPath, ::testing::Values(false), api_test::scheme_name);

// Made below a folder the way a program that works with relative paths makes it: the whole path
// is longer than the system calls take.
void make_below(const std::string& folder, const std::string& name, bool is_folder, const std::string& content = {}) {
    const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0) << folder;
    if (is_folder) {
        EXPECT_EQ(::mkdirat(at, name.c_str(), 0755), 0) << std::strerror(errno);
    } else {
        const int file = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(file, 0) << std::strerror(errno);
        if (file >= 0) {
            EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            ::close(file);
        }
    }
    ::close(at);
}

using LongLocalPath = WithErrorList<enginetest::LocalPipelineTest>;

// Folder names below the root, none longer than name_bytes, whose path ends at that length.
std::vector<std::string> names_down_to(const std::string& root, std::size_t length) {
    std::vector<std::string> names;
    std::size_t size = root.size();
    while (size < length) {
        const std::size_t room = length - size - 1;
        // Never a room of one byte short, which no name can fill.
        const std::size_t name = room <= name_bytes ? room : room == name_bytes + 1 ? name_bytes - 47 : name_bytes;
        names.push_back(std::string(name, static_cast<char>('a' + names.size() % 26)));
        size += name + 1;
    }
    return names;
}

TEST_P(LongLocalPath, ALocalPathOverThePathLimitIsARowOfTheErrorListAndTheRestGoesUp) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    std::string relative;
    for (const std::string& name : names_down_to(task_root, PATH_MAX - 100))
        relative += (relative.empty() ? "" : "/") + name;
    const std::string deepest = local(relative);
    ASSERT_EQ(deepest.size(), static_cast<std::size_t>(PATH_MAX - 100));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(deepest)));
    kestro_test::write_file(deepest + "/deepest.txt", "at the bottom");
    drain();
    ASSERT_EQ(enginetest::platform_content(*emulator, top).count(relative + "/deepest.txt"), 1u);

    const std::string file_name(100, 'f');
    const std::string folder_name(100, 'z');
    make_below(deepest, file_name, false, "too deep to be read");
    make_below(deepest, folder_name, true);
    kestro_test::write_file(local("beside.txt"), "beside the deep tree");
    drain();

    const auto platform = enginetest::platform_content(*emulator, top);
    EXPECT_EQ(platform.count("beside.txt"), 1u);
    EXPECT_EQ(platform.count(relative + "/" + file_name), 0u);
    EXPECT_EQ(platform.count(relative + "/" + folder_name), 0u);
    EXPECT_EQ(rows_shown(), (std::vector<std::string>{deepest + "/" + file_name, deepest + "/" + folder_name}));
    EXPECT_EQ(problems_shown(), std::set<std::string>{translations::instance()->tr("TL_GUI_ERROR_LOCAL_PATHTOOLONG_PROBLEM")});
}

using LongLocalPathAtStart = WithErrorList<enginetest::StartupTest>;

// What the first synchronisation of a folder finds there already.
TEST_P(LongLocalPathAtStart, AnEntryOverThePathLimitFoundAtTheFirstSynchronisationIsARowOfTheErrorList) {
    install_database_services();
    std::string relative;
    for (const std::string& name : names_down_to(task_root, PATH_MAX - 100))
        relative += (relative.empty() ? "" : "/") + name;
    const std::string deepest = task_root + "/" + relative;
    local_file(relative + "/deepest.txt", "at the bottom");
    const std::string file_name(100, 'f');
    make_below(deepest, file_name, false, "too deep to be read");
    local_file("beside.txt", "beside the deep tree");
    add_task(TwoWays);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto platform = remote_state();
    EXPECT_EQ(platform.count("beside.txt"), 1u);
    EXPECT_EQ(platform.count(relative + "/deepest.txt"), 1u);
    EXPECT_EQ(platform.count(relative + "/" + file_name), 0u);
    EXPECT_EQ(rows_shown(), std::vector<std::string>{deepest + "/" + file_name});
    EXPECT_EQ(problems_shown(), std::set<std::string>{translations::instance()->tr("TL_GUI_ERROR_LOCAL_PATHTOOLONG_PROBLEM")});
}

// A task added over a platform folder that holds the deep tree already.
TEST_P(LongLocalPathAtStart, APlatformTreeDeeperThanThePathLimitAtTheFirstSynchronisationComesDownAsFarAsItCan) {
    install_database_services();
    const std::size_t fitting = levels_that_fit(task_root);
    std::int64_t parent = top;
    std::string path = task_root;
    std::string first_too_long;
    for (std::size_t level = 1; level <= fitting + 2; ++level) {
        const std::string name = long_name(static_cast<char>('a' + level % 26));
        parent = make_folder(parent, name);
        path += "/" + name;
        if (level == fitting) remote_file("deepest.txt", "at the bottom", parent);
        if (level == fitting + 1) first_too_long = path;
        if (level > fitting) remote_file("below.txt", "below the limit", parent);
    }
    remote_file("beside.txt", "beside the deep tree", top);
    add_task(TwoWays);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto local = local_state();
    EXPECT_EQ(local.count("beside.txt"), 1u);
    const std::string deepest_folder = first_too_long.substr(0, first_too_long.rfind('/'));
    EXPECT_EQ(local.count(deepest_folder.substr(task_root.size() + 1) + "/deepest.txt"), 1u);
    EXPECT_EQ(rows_shown(), std::vector<std::string>{first_too_long});
    EXPECT_EQ(problems_shown(), std::set<std::string>{translations::instance()->tr("TL_GUI_ERROR_PATHTOOLONG_PROBLEM")});
    // Nothing of the platform's tree was taken for deleted here.
    EXPECT_EQ(remote_state().count(first_too_long.substr(task_root.size() + 1) + "/below.txt"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Emulator, LongLocalPathAtStart, ::testing::Values(false), api_test::scheme_name);

INSTANTIATE_TEST_SUITE_P(Plain, LongLocalPath, ::testing::Values(false), api_test::scheme_name);

}  // namespace
