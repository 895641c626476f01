// The extensions' queries and menu actions over the protocol: exact reply bytes, lock and sync
// requests handed to the engine, link dialogs opened.
#include "shellserver/shell_test_support.h"

#include "engine/engine_seams.h"
#include "engine/sync_state_flags.h"

#include <QDir>
#include <QFile>

namespace {

using enginetest::add;
using enginetest::file_node;
using enginetest::folder_node;
using shelltest::ask;

// Plays the part of the shell extensions: sends status, menu, lock and link requests and compares
// the reply bytes, or looks at what the request set going. Lock requests end up in the local event
// queue, sync requests and link dialogs in recorders, so nothing is locked or synchronised here.
// Task 1 has cached trees and sync bits, while task 2 is known to the server by its folder alone,
// which shows what still works without a cache. The event manager and the recorders are set up
// before the server starts.
class ShellCommandsTest : public shelltest::ShellServerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        const QString base = QString::fromStdString(kestro_test::make_temp_dir("shell"));
        root = QDir(base).filePath("Sync").toStdString();
        other_root = QDir(base).filePath("Other").toStdString();
        // Caches of task 1: files a.txt, b.txt, c.txt; folders full (7), part (3), one (1),
        // none (0), pseudo (0x13).
        FolderInfo* local = folder_node(100, "Sync");
        FolderInfo* remote = folder_node(100, "Sync");
        for (FolderInfo* tree : {local, remote}) {
            add(tree, file_node(101, "a.txt"));
            add(tree, file_node(102, "b.txt"));
            add(tree, file_node(103, "c.txt"));
            // Ids follow the order of the names: full 110, part 111, one 112, none 113 and pseudo
            // 114. The bits below rely on this order.
            std::int64_t id = 110;
            for (const char* name : {"full", "part", "one", "none", "pseudo"}) add(tree, folder_node(id++, name));
        }
        enginetest::install_task(1, root, local, remote);
        // Folder 113 is missing on purpose, so none keeps no bits at all. The mask 0x13 is 3, as
        // for part, plus the bit 0x10, and that extra bit alone makes the menu differ.
        const std::pair<std::int64_t, int> bits[] = {{110, 7}, {111, 3}, {112, 1}, {114, 0x13}};
        for (const auto& [id, mask] : bits) ASSERT_TRUE(enable_sync_bits(1, id, &mask));
        // unknown.txt exists on disk but in neither tree, which gives the menu test a file the
        // cache doesn't know.
        for (const char* f : {"a.txt", "b.txt", "c.txt", "unknown.txt"}) shelltest::touch(at(f));
        for (const char* d : {"full", "part", "one", "none", "pseudo"}) QDir().mkpath(QString::fromStdString(at(d)));
        shelltest::touch(other_root + "/x.txt");

        EventManager::instance();  // made before the server's thread uses it
        seam<shell_dialogs>::install(dialogs);
        seam<selective_sync_requests>::install(sync_requests);
        start({shelltest::task(1, root), shelltest::task(2, other_root)});
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    // Names are made absolute and joined with ";", the separator of a selection. An empty name
    // stays empty, so a selection of just "" sends "get_menus|" with nothing after the bar.
    QByteArray menus(const std::vector<std::string>& relatives) {
        std::string joined;
        for (const std::string& r : relatives) joined += (joined.empty() ? "" : ";") + (r.empty() ? r : at(r));
        return ask(port, QByteArray::fromStdString("get_menus|" + joined + "\n"));
    }
    // Writes each queued event as type:task:path:kind, with ":shell" added if it came from an
    // extension. Comparing the whole list checks order and number as well as content.
    std::vector<std::string> queued_locks() {
        std::vector<std::string> out;
        for (const auto& e : EventManager::instance()->localEventQueueCopy())
            out.push_back(std::to_string(e->type) + ":" + std::to_string(e->taskId) + ":" + e->path + ":" +
                          (e->isFile ? "file" : "folder") + (e->fromShell ? ":shell" : ""));
        return out;
    }

    std::string root;
    std::string other_root;
    std::shared_ptr<shelltest::dialog_recorder> dialogs = std::make_shared<shelltest::dialog_recorder>();
    std::shared_ptr<shelltest::sync_request_recorder> sync_requests = std::make_shared<shelltest::sync_request_recorder>();
};

TEST_F(ShellCommandsTest, RootIsTheFirstTasksFolder) {
    EXPECT_EQ(ask(port, "get_root\n"), QByteArray::fromStdString(root + "\r\n"));
    // A second server on its own port, without tasks, still answers with a line, only an empty
    // one.
    auto empty = shelltest::start_server({});
    EXPECT_EQ(ask(empty->port(), "get_root\n"), QByteArray("\r\n"));
}

TEST_F(ShellCommandsTest, StatusComesFromThePathsOwnTask) {
    state_manager* states = state_manager::instance();
    // Both tasks are reset with their folders first, so that the states set below start from a
    // clean table.
    states->reset_task(1, root);
    states->reset_task(2, other_root);
    states->set_path_state_and_lock(1, at("a.txt"), SyncStateOffline, 3, false);
    states->set_path_state(2, other_root + "/x.txt", SyncStateSynchronising, false);
    // The reply is the state followed by the lock: 4 for offline and the lock value 3 given above.
    // The file of task 2 had no lock set and reads 1.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + at("a.txt") + "\n")), QByteArray("4 3\r\n"));
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + other_root + "/x.txt\n")), QByteArray("2 1\r\n"));
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + at("nothing.txt") + "\n")), QByteArray("0 0\r\n"));
    // This path begins with the same characters as the root but lies in a sibling folder, Sync2.
    // Matching by text alone would wrongly place it in task 1.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + root + "2/a.txt\n")), QByteArray("0 0\r\n"));
}

TEST_F(ShellCommandsTest, MenuLinesForEachSelection) {
    lock_manager::instance()->add_lock(at("b.txt"), own_lock, "", false);
    lock_manager::instance()->add_lock(at("c.txt"), other_user_lock, "???", false);
    const std::string share = "choice 3 'Share by link' icon dlink_icon;";
    const std::string receive = "choice 4 'Receive files here' icon ulink_icon;";
    const std::string sync = "choice 5 'Synchronize' icon sync_icon;";
    const std::string unsync = "choice 6 'Stop syncing' icon unsync_icon;";
    struct row {
        std::vector<std::string> selection;
        std::string items;
    };
    // Items come in a fixed order: share, receive, lock, then sync or unsync. Receiving needs a
    // single folder, so it goes when a.txt is selected along with full. Bits 3 and 1 both offer
    // sync, 7 offers unsync, and a folder without bits offers neither.
    const row table[] = {
        {{"a.txt"}, share + "choice 1 'Lock file' icon lock_icon;"},
        {{"full"}, share + receive + unsync},
        {{"part"}, share + receive + sync},
        {{"one"}, share + receive + sync},
        {{"none"}, share + receive},
        {{"a.txt", "full"}, share + "choice 1 'Lock file' icon lock_icon;" + unsync},
        {{"b.txt"}, share + "choice 2 'Unlock file' icon unlock_icon;"},
        {{"c.txt"}, share + "choice 0 'This file is locked by someone else.' disabled icon other_lock_icon;"},
        {{"unknown.txt"}, share},
        {{""}, share},
    };
    for (const row& r : table) {
        EXPECT_EQ(menus(r.selection), QByteArray::fromStdString("separator;" + r.items + "separator;\r\n"))
            << r.selection.front();
    }
    // The extra bit of this folder suppresses the entire menu, share and separators included, and
    // leaves an empty line.
    EXPECT_EQ(menus({"pseudo"}), QByteArray("\r\n"));
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_menus|" + at("a.txt") + "|x\n")), QByteArray("\r\n"));
    // Task 2 has no cached trees, so its file gets the share item but no lock item, just like
    // unknown.txt.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_menus|" + other_root + "/x.txt\n")),
              QByteArray::fromStdString("separator;" + share + "separator;\r\n"));
}

TEST_F(ShellCommandsTest, SeveralFilesAndOwnerNamesInTheMenu) {
    // Two free files: the plural text.
    EXPECT_EQ(menus({"a.txt", "b.txt"}),
              QByteArray("separator;choice 3 'Share by link' icon dlink_icon;choice 1 'Lock files' icon lock_icon;"
                         "separator;\r\n"));
    // An owner's name cannot add items or end the line.
    lock_manager::instance()->add_lock(at("c.txt"), other_user_lock, "x';choice 2 'Unlock file' icon u|\r\nz", false);
    // Quotes in the name turn into typographic ones, and semicolons, bars and line breaks are
    // removed, so the text stays one item. The expected literal is split after \x99 because the
    // "c" of "choice" would otherwise be read as another hex digit.
    EXPECT_EQ(menus({"c.txt"}),
              QByteArray("separator;choice 3 'Share by link' icon dlink_icon;choice 0 'This file is locked by "
                         "x\xe2\x80\x99""choice 2 \xe2\x80\x99Unlock file\xe2\x80\x99 icon uz' disabled icon "
                         "other_lock_icon;separator;\r\n"));
    // Two files locked by others: no item 0.
    lock_manager::instance()->add_lock(at("b.txt"), other_user_lock, "bob", false);
    EXPECT_EQ(menus({"b.txt", "c.txt"}),
              QByteArray("separator;choice 3 'Share by link' icon dlink_icon;separator;\r\n"));
}

TEST_F(ShellCommandsTest, TranslationsInOrder) {
    // Twelve texts without labels, separated by bars. A reader can only tell them apart by
    // position, so a new text in the middle would shift the ones after it.
    EXPECT_EQ(ask(port, "t\n"),
              QByteArray("This file is locked by|Lock files|Lock file|Allows you to lock a file on Kestrova|Unlock "
                         "files|Unlock file|Allows you to unlock a file on Kestrova|Share by link|Generates a direct "
                         "link to the document.|Receive files here|Generates a deposit link to the folder.|This file "
                         "is locked by someone else.\r\n"));
}

TEST_F(ShellCommandsTest, LockQueryAndLockRequests) {
    kestro_test::log_capture log(0);
    lock_manager::instance()->add_lock(at("c.txt"), other_user_lock, "bob", false);
    lock_manager::instance()->add_lock(at("b.txt"), own_lock, "", false);
    // The first line gives the lock state, 4 for free, 2 for one's own and 3 for another user's
    // with the name after the bar. The second line is the plain "1", which is all that a path
    // outside the tasks gets.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + at("a.txt") + "|1\n")), QByteArray("4|\r\n1\r\n"));
    EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + at("b.txt") + "|1\n")), QByteArray("2|\r\n1\r\n"));
    EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + at("c.txt") + "|1\n")), QByteArray("3|bob\r\n1\r\n"));
    EXPECT_EQ(ask(port, "l|/elsewhere/a.txt|1\n"), QByteArray("1\r\n"));
    // Without the last field the request isn't carried out, yet the log line checked next still
    // has to appear.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + at("a.txt") + "\n")), QByteArray());
    EXPECT_NE(log.text().find("[DLL] itna=\"" + at("a.txt") + "\" ContextMenu: Demande recue (IsInTessalyDir)."),
              std::string::npos);

    // With the service installed only "1" comes back.
    class installed_service : public service_installation {
        bool is_service_installed(const std::string& name, bool& exists) override {
            // Only this exact service name is reported as installed, so the short reply below also
            // depends on the server asking for it by that name.
            exists = name == "Kestrova Derav";
            return true;
        }
    };
    seam<service_installation>::install(std::make_shared<installed_service>());
    EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + at("a.txt") + "|1\n")), QByteArray("1\r\n"));

    // The last field selects the action: 2 asks for a lock and 3 for an unlock, queued as event
    // types 4 and 5. Neither gets a reply, so the queue is the only place to see them.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + at("a.txt") + "|2\n")), QByteArray());
    EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + at("full") + "|3\n")), QByteArray());
    EXPECT_EQ(queued_locks(), (std::vector<std::string>{"4:1:" + at("a.txt") + ":file:shell",
                                                        "5:1:" + at("full") + ":folder:shell"}));
}

TEST_F(ShellCommandsTest, MenuActions) {
    kestro_test::log_capture log(0);
    // Lock with one path outside every root: two events, each in its own task.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("cmd|1|" + at("a.txt") + ";/elsewhere/z.txt;" + other_root +
                                                   "/x.txt\n")),
              QByteArray());
    EXPECT_EQ(queued_locks(), (std::vector<std::string>{"4:1:" + at("a.txt") + ":file:shell",
                                                        "4:2:" + other_root + "/x.txt:file:shell"}));
    // The log names the selection as it was received, including the path outside every root that
    // produced no event.
    EXPECT_NE(log.text().find("[CTX] action -> lock '" + at("a.txt") + "', '/elsewhere/z.txt', '" + other_root +
                              "/x.txt'"),
              std::string::npos);

    // Only the first folder of the selection gets an upload link dialog: part appears nowhere in
    // the recorded list.
    ask(port, QByteArray::fromStdString("cmd|4|" + at("full") + ";" + at("part") + "\n"));
    // An empty path still opens the share dialog, with a list holding one empty name. The same
    // command without its last bar, further down, opens nothing.
    ask(port, "cmd|3|\n");
    ask(port, "d|p1|p2|p3\n");
    // "u" takes the first path and disregards what follows, whereas "d" above passes on all its
    // fields as one list.
    ask(port, QByteArray::fromStdString("u|" + at("one") + "|ignored\n"));
    ask(port, "cmd|3\n");  // too few fields
    // The number 7 is not among the menu's choices, so it must leave both dialog lists as they
    // are.
    ask(port, QByteArray::fromStdString("cmd|7|" + at("full") + "\n"));
    EXPECT_EQ(dialogs->upload_links, (std::vector<QString>{QString::fromStdString(at("full")),
                                                           QString::fromStdString(at("one"))}));
    EXPECT_EQ(dialogs->share_links, (std::vector<QStringList>{QStringList{QString()}, QStringList{"p1", "p2", "p3"}}));
    EXPECT_NE(log.text().find("[CTX] action -> ulink '" + at("full") + "'"), std::string::npos);

    // Sync and unsync: folders only, each asked in its own task.
    QDir().mkpath(QString::fromStdString(other_root + "/sub"));
    ask(port, QByteArray::fromStdString("cmd|5|" + at("a.txt") + ";" + at("one") + ";" + other_root + "/sub\n"));
    ask(port, QByteArray::fromStdString("cmd|6|" + at("full") + "\n"));
    // Entries read task:mask:path. Sync asks for mask 7 and unsync for mask 1, and a.txt is left
    // out because it is a file.
    EXPECT_EQ(sync_requests->all(), (std::vector<std::string>{"1:7:" + at("one"), "2:7:" + other_root + "/sub",
                                                              "1:1:" + at("full")}));
    // Here the file is dropped before the line is logged, unlike the lock action, whose log keeps
    // paths that were not acted on.
    EXPECT_EQ(log.text().find("[CTX] action -> sync '" + at("a.txt")), std::string::npos);
    EXPECT_NE(log.text().find("[CTX] action -> unsync '" + at("full") + "'"), std::string::npos);
}

// A "|" inside a path ends its field: the server would act on the piece before it, another entry
// ("full|x" read as "full"). A request with a field more than its command takes is dropped.
TEST_F(ShellCommandsTest, APathCutByABarIsNotActedOn) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    // The file is given a known state so that "0 0" below can only mean the request was dropped,
    // since an unknown file would read the same.
    states->set_path_state_and_lock(1, at("a.txt"), SyncStateOffline, 3, false);
    EXPECT_EQ(ask(port, QByteArray::fromStdString("cmd|6|" + at("full") + "|x\n")), QByteArray());
    EXPECT_EQ(ask(port, QByteArray::fromStdString("cmd|1|" + at("a.txt") + "|x\n")), QByteArray());
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + at("a.txt") + "|x\n")), QByteArray("0 0\r\n"));
    // Without the check on the field count, full would have been unsynced and a.txt locked, the
    // entries named by the pieces before the bar.
    EXPECT_TRUE(sync_requests->all().empty());
    EXPECT_TRUE(queued_locks().empty());
    // The same requests without the cut.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + at("a.txt") + "\n")), QByteArray("4 3\r\n"));
    ask(port, QByteArray::fromStdString("cmd|6|" + at("full") + "\n"));
    // The uncut request leaves exactly one entry, which shows that the lists above were empty
    // because of the extra field and not because the recorder was out of reach.
    EXPECT_EQ(sync_requests->all(), std::vector<std::string>{"1:1:" + at("full")});
}

TEST_F(ShellCommandsTest, PathsAreNormalisedBeforeTheyMeetTheSyncedFolders) {
    // The lock makes c.txt recognisable: a reply with "bob" proves that a roundabout path was
    // followed to this very file.
    lock_manager::instance()->add_lock(at("c.txt"), other_user_lock, "bob", false);
    // Lock state queries: a path that leaves the synced folders gets the bare "1".
    const struct {
        std::string path;
        QByteArray reply;
    } queries[] = {
        {root + "/../../etc/passwd", "1\r\n"},
        {root + "/../Sync2/a.txt", "1\r\n"},
        {root + "/full/../c.txt", "3|bob\r\n1\r\n"},
        {root + "//./c.txt", "3|bob\r\n1\r\n"},
    };
    for (const auto& q : queries)
        EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + q.path + "|1\n")), q.reply) << q.path;

    // Lock requests act on the normalised path, in the task it lies in, or not at all.
    for (const std::string& path : {root + "/../../etc/passwd", root + "/../Sync2/a.txt", root + "/..", root + "/."})
        EXPECT_EQ(ask(port, QByteArray::fromStdString("l|" + path + "|2\n")), QByteArray()) << path;
    // The three paths part ways once normalised: the first is a.txt in task 1, the second passes
    // through the parent into task 2, and the third leaves both roots and is dropped.
    ask(port, QByteArray::fromStdString("cmd|1|" + root + "/full/../a.txt;" + root + "/../Other/x.txt;" + root +
                                        "/../../tmp/z.txt\n"));
    // A relative path is taken from the working folder.
    const QString working = QDir::currentPath();
    // The working folder belongs to the whole process, so the server's thread sees the change too.
    // It must stay in place until the reply is in, and is put back at once so that later tests
    // aren't affected.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root)));
    ask(port, "l|b.txt|2\n");
    QDir::setCurrent(working);
    EXPECT_EQ(queued_locks(), (std::vector<std::string>{"4:1:" + at("a.txt") + ":file:shell",
                                                        "4:2:" + other_root + "/x.txt:file:shell",
                                                        "4:1:" + at("b.txt") + ":file:shell"}));

    // States and menus are read for the normalised path.
    state_manager* states = state_manager::instance();
    states->reset_task(2, other_root);
    states->set_path_state(2, other_root + "/x.txt", SyncStateSynchronising, false);
    // The path starts with the root of task 1 but ends up in the other folder, so the state must
    // be read from task 2.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + root + "/../Other/x.txt\n")), QByteArray("2 1\r\n"));
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_status|" + root + "/../../etc/passwd\n")), QByteArray("0 0\r\n"));
    // The detour runs through a folder with no sync bits, yet the menu is the one for a.txt, so
    // only the final path counts.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_menus|" + root + "/none/../a.txt\n")),
              QByteArray("separator;choice 3 'Share by link' icon dlink_icon;choice 1 'Lock file' icon "
                         "lock_icon;separator;\r\n"));
    // Leaving the root and coming back, a "." and a trailing slash all still lead to the cached
    // folder full, with its receive and unsync items.
    EXPECT_EQ(ask(port, QByteArray::fromStdString("get_menus|" + root + "/../Sync/./full/\n")),
              QByteArray("separator;choice 3 'Share by link' icon dlink_icon;choice 4 'Receive files here' icon "
                         "ulink_icon;choice 6 'Stop syncing' icon unsync_icon;separator;\r\n"));
}

}  // namespace
