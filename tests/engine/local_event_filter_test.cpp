// The event filter's tables on a real cache and real folders, and the undo of refused changes.

#include "engine/engine_seams.h"
#include "engine/event_filter.h"
#include "engine_test_support.h"
#include "platform/hidden_attribute.h"

#include <QFile>

using namespace enginetest;

namespace {

class EventFilterTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        states = install_state_recorder();
        root = kestro_test::make_temp_dir("filter") + "/top";
        for (const char* folder : {"full", "partial", "none", "nos", "dest4", "full/inner", "none/lost"})
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/" + folder)));
        // Bits: full 7, partial 3 (S and D), none 0, nos 6 (D and F, no S), dest4 4 (F only).
        const auto tree = [](bool files) {
            auto* top = folder_node(100, "top", 7);
            auto* full = add(top, folder_node(101, "full", 7));
            add(full, folder_node(106, "inner", 7));
            if (files) add(full, file_node(201, "known.txt", 4));
            auto* partial = add(top, folder_node(102, "partial", 3));
            if (files) add(partial, file_node(202, "doc.txt", 4));
            auto* none = add(top, folder_node(103, "none", 0));
            add(none, folder_node(107, "lost", 0));
            if (files) add(none, file_node(203, "x.txt", 4));
            add(top, folder_node(104, "nos", 6));
            add(top, folder_node(105, "dest4", 4));
            return top;
        };
        FolderInfo* local = tree(true);
        FolderInfo* remote = tree(false);
        install_task(1, root, local, remote);
        // Every folder's own bits in its rights row.
        dbtest::connection db(databasemanager::instance()->folderscache_path());
        dbtest::run(db, "INSERT OR REPLACE INTO FolderRights VALUES(1,103,0),(1,107,0),(1,104,6),(1,105,4)");
    }

    SharedLocalEvent event(int type, const std::string& path, bool is_file, const std::string& second = {}) {
        SharedLocalEvent e(new LocalEventEntity);
        e->setTaskId(1);
        e->setType(type);
        e->setPath(root + "/" + path);
        if (!second.empty()) e->setSecondPath(root + "/" + second);
        e->isFile = is_file;
        return e;
    }
    void touch(const std::string& relative) {
        QFile file(QString::fromStdString(root + "/" + relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    std::shared_ptr<state_recorder> states;
    std::string root;
};

TEST_F(EventFilterTest, CreationsDeletionsAndOtherRequests) {
    touch("full/plain.txt");
    touch("full/hidden.txt");
    ASSERT_TRUE(plat::set_hidden_attribute(root + "/full/hidden.txt", true));
    touch("full/~$report.docx");
    ASSERT_TRUE(plat::set_hidden_attribute(root + "/full/~$report.docx", true));
    touch("partial/new.txt");
    touch("none/new.txt");
    struct row {
        int type;
        const char* path;
        bool is_file;
        FilterResult expected;
    };
    const row rows[] = {
        {LocalElementCreated, "full/plain.txt", true, Pass},
        {LocalElementCreated, "plain-in-root.txt", true, Pass},
        {LocalElementCreated, "full/hidden.txt", true, Ignore},
        {LocalElementCreated, "full/~$report.docx", true, Pass},
        {LocalElementCreated, "partial/new.txt", true, Ignore},
        {LocalElementCreated, "none/new.txt", true, Ignore},
        {LocalElementCreated, "full/inner", false, Pass},
        {LocalElementDeleted, "none/~$lock.docx", true, Pass},
        {LocalElementDeleted, "full/unknown.txt", true, Ignore},
        {LocalElementDeleted, "full/known.txt", true, Pass},
        {LocalElementDeleted, "partial/doc.txt", true, Cancel},
        {LocalElementDeleted, "none/x.txt", true, Ignore},
        {LocalElementDeleted, "none/lost", false, Ignore},
        {LocalElementDeleted, "partial", false, Cancel},
        {LocalElementLocked, "full/unknown.txt", true, Ignore},
        {LocalElementLocked, "full/known.txt", true, Pass},
        {LocalElementUnlocked, "partial/doc.txt", true, Cancel},
        {LocalElementLocked, "none/x.txt", true, Ignore},
        {LocalElementForcedCreation, "anything", true, Pass},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + r.path);
        EXPECT_EQ(filter_local_event(event(r.type, r.path, r.is_file)), r.expected);
    }
    // A creation in a partly synchronised or unmonitored folder shows as not synchronised.
    const auto shown = states->all();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "1|" + root + "/partial/new.txt|6"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "1|" + root + "/none/new.txt|6"), shown.end());
}

TEST_F(EventFilterTest, MovesAndRenames) {
    struct row {
        const char* from;
        const char* to;
        bool is_file;
        FilterResult expected;
    };
    const row rows[] = {
        {"full/a.txt", "full/b.txt", true, Pass},         // rename where S is set
        {"nos/a.txt", "nos/b.txt", true, Cancel},         // rename where S is missing
        {"none/a.txt", "none/b.txt", true, Ignore},       // rename where nothing is monitored
        {"full/a.txt", "none/a.txt", true, Pass},         // file into an unmonitored folder
        {"full/a.txt", "nos/a.txt", true, Cancel},        // file into a folder without S
        {"full/inner", "none/inner", false, Ignore},      // synced folder into an unmonitored one
        {"none/lost", "partial/lost", false, Ignore},     // unmonitored folder, destination not full
        {"partial", "nos/partial", false, Cancel},        // partly synced folder, destination not full
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
        EXPECT_EQ(filter_local_event(event(LocalElementMoved, r.from, r.is_file, r.to)), r.expected);
    }
    EXPECT_TRUE(EventManager::instance()->remoteEventQueueCopy().isEmpty());
}

TEST_F(EventFilterTest, FolderMovesThatPassQueueTheMissingBits) {
    // A fully synchronised folder into a folder with only F: the destination gets S and D.
    EXPECT_EQ(filter_local_event(event(LocalElementMoved, "full/inner", false, "dest4/inner")), Pass);
    EXPECT_EQ(cache_value("SELECT target_id || ':' || type FROM Changes ORDER BY id DESC LIMIT 1"), "105:3");
    // An unmonitored folder into a fully synchronised one gets all three bits.
    EXPECT_EQ(filter_local_event(event(LocalElementMoved, "none/lost", false, "full/lost")), Pass);
    EXPECT_EQ(cache_value("SELECT target_id || ':' || parent_id || ':' || type FROM Changes ORDER BY id DESC LIMIT 1"),
              "107:101:7");
    // Each change is applied through the priority event of the task.
    const auto queued = EventManager::instance()->remoteEventQueueCopy();
    ASSERT_FALSE(queued.isEmpty());
    EXPECT_EQ(queued.front()->type, 35);
}

TEST_F(EventFilterTest, AFolderMoveTheCacheDoesNotKnowAsksNoBitsForAFolderWithoutId) {
    // Moved here before its creation was ever recorded (or already moved in the cache).
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/full/unrecorded")));
    const std::string changes = cache_value("SELECT COUNT(*) FROM Changes");
    const int queued = EventManager::instance()->remoteEventQueueCopy().size();
    EXPECT_EQ(filter_local_event(event(LocalElementMoved, "unrecorded", false, "full/unrecorded")), Pass);
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM Changes"), changes);
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM Changes WHERE target_id = 0"), "0");
    EXPECT_EQ(EventManager::instance()->remoteEventQueueCopy().size(), queued);
}

TEST_F(EventFilterTest, UndoPutsBackWhatWasRefused) {
    // A refused creation goes to the recycle bin.
    touch("partial/new.txt");
    cancel_local_event(event(LocalElementCreated, "partial/new.txt", true));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root + "/partial/new.txt")));
    EXPECT_TRUE(in_trash("new.txt"));

    // A refused file deletion comes back through a remote file creation.
    cancel_local_event(event(LocalElementDeleted, "partial/doc.txt", true));
    auto queued = EventManager::instance()->remoteEventQueueCopy();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.front()->type, 3);
    EXPECT_EQ(queued.front()->targetId, 202);
    EXPECT_EQ(queued.front()->parentId, 102);

    // A refused rename is moved back, and the watcher's report of that is dropped.
    touch("nos/b.txt");
    cancel_local_event(event(LocalElementMoved, "nos/a.txt", true, "nos/b.txt"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root + "/nos/a.txt")));
    LocalEventEntity echo;
    echo.setType(LocalElementMoved);
    echo.setTaskId(1);
    echo.setPath(root + "/nos/b.txt");
    EventManager::instance()->addLocalEvent(echo);
    EXPECT_TRUE(EventManager::instance()->localEventQueueCopy().isEmpty());

    // Moving back never replaces what took the old place meanwhile.
    touch("nos/c.txt");
    touch("nos/d.txt");
    cancel_local_event(event(LocalElementMoved, "nos/c.txt", true, "nos/d.txt"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root + "/nos/d.txt")));
    EXPECT_TRUE(EventManager::instance()->ignoredLocalChangesCopy().isEmpty());
}

TEST_F(EventFilterTest, AFolderDeletionUndoneBringsBackEverythingBelowIt) {
    cancel_local_event(event(LocalElementDeleted, "full", false));
    std::vector<std::string> raised;
    for (const SharedRemoteEvent& e : EventManager::instance()->remoteEventQueueCopy())
        raised.push_back(std::to_string(e->type) + ":" + std::to_string(e->targetId) + ":" + std::to_string(e->parentId));
    EXPECT_EQ(raised, (std::vector<std::string>{"6:101:100", "3:201:101", "6:106:101"}));
}

}  // namespace
