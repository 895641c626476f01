// The frame of the database manager's writes: what it costs per write once the file's connection
// is open, and what a write killed at any moment leaves in the file.

#include "api/model/fileinfo.h"
#include "core/translations.h"
#include "database/configdb_schema.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "database/folderscache.h"
#include "database/statescache.h"
#include "filesystem/application_folders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Counts, on every connection opened while it lives, the statements SQLite compiles that begin,
// end or mark a transaction or set a pragma: its authorizer is asked once per such statement
// parsed, and never when a prepared statement runs again.
class frame_parse_counter {
public:
    frame_parse_counter() {
        count().store(0);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&frame_parse_counter::install));
    }
    ~frame_parse_counter() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&frame_parse_counter::install));
    }
    int take() { return count().exchange(0); }

private:
    static std::atomic<int>& count() {
        static std::atomic<int> parsed{0};
        return parsed;
    }
    static int install(sqlite3* db, char**, const void*) {
        sqlite3_set_authorizer(db, &frame_parse_counter::authorize, nullptr);
        return SQLITE_OK;
    }
    static int authorize(void*, int action, const char*, const char*, const char*, const char*) {
        if (action == SQLITE_TRANSACTION || action == SQLITE_PRAGMA || action == SQLITE_SAVEPOINT)
            count().fetch_add(1);
        return SQLITE_OK;
    }
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        databasemanager::destroy_instance();
        for (const std::string& path : {config, folders, states})
            fs::remove_all(path);
        ASSERT_TRUE(configdb::create_schema(config));
        ASSERT_TRUE(folderscache::create_schema(folders));
        ASSERT_TRUE(statescache::create_schema(states));
        dbtest::run(dbtest::connection(folders), "INSERT INTO LocalFolders VALUES(1, 10, 'top', NULL, 0, '')");
        dbtest::run(dbtest::connection(folders), "INSERT INTO RemoteFolders VALUES(1, 10, 'top', NULL, 0, '')");
    }
    void TearDown() override { databasemanager::destroy_instance(); }

    // Both rows of each of `count` files, every hash the generation's.
    static bool store_generation(databasemanager* manager, int generation, int count) {
        std::vector<std::unique_ptr<FileInfo>> nodes;
        std::vector<databasemanager::file_row> rows;
        // Long hashes spread the rows over many pages, which a commit writes one by one.
        const std::string hash = std::to_string(generation) + std::string(400, 'h');
        for (int i = 0; i < count; ++i)
            for (const bool local : {true, false}) {
                nodes.push_back(std::make_unique<FileInfo>());
                nodes.back()->id = 100 + i;
                nodes.back()->parent_id = 10;
                nodes.back()->name = "f" + std::to_string(i);
                nodes.back()->hash = hash;
                rows.push_back({nodes.back().get(), local, true});
            }
        return manager->storeFiles(rows, 1);
    }
    static bool store_states(databasemanager* manager, int generation, int count) {
        path_state_map states;
        for (int i = 0; i < count; ++i)
            states[std::string(300, 'p') + std::to_string(i)] = path_state{generation, 1};
        return manager->addStates(states);
    }

    std::string config = get_config_db_path();
    std::string folders = get_folderscache_db_path();
    std::string states = get_statescache_db_path();
};

}  // namespace

// Each write ran its frame's texts (begin, commit, the journal's pragmas) through SQLite's one-shot
// call, which parsed them anew every time: now each connection parses them once.
TEST_F(FrameTest, TheFrameOfAWriteIsParsedOncePerConnection) {
    frame_parse_counter counter;
    databasemanager* manager = databasemanager::instance();
    int next = 0;
    struct write_case {
        const char* name;
        std::function<bool()> write;
    };
    const std::vector<write_case> writes = {
        {"a transferred file's two rows", [&] { return store_generation(manager, ++next, 1); }},
        {"a file row written over another's id", [&] {
             // The row's id is taken: the update rewrites it inside a savepoint.
             auto node = std::make_unique<FileInfo>();
             node->id = 100 + (++next % 2);
             node->parent_id = 10;
             node->name = "f" + std::to_string(next % 2 == 0 ? 1 : 0);
             node->hash = "h";
             return manager->storeFiles({{node.get(), true, false}}, 1);
         }},
        {"a state", [&] { return manager->addState("/a/" + std::to_string(++next), 2, 1); }},
        {"several states", [&] { return store_states(manager, ++next, 3); }},
    };
    ASSERT_TRUE(store_generation(manager, 0, 2));
    for (const write_case& w : writes) {
        // The connection's first use of a text parses it.
        EXPECT_TRUE(w.write()) << w.name;
        counter.take();
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(w.write()) << w.name << " " << i;
        EXPECT_EQ(counter.take(), 0) << w.name;
    }
}

// A program killed at any moment of its writes leaves each cache with the rows of one whole
// write, never some of one and some of the next, and the next program opens and writes it.
TEST_F(FrameTest, AWriteKilledAtAnyMomentLeavesOneWholeGeneration) {
    struct kill_case {
        const char* name;
        std::function<bool(databasemanager*, int)> write;
        std::string file;
        std::string generations;  // the distinct generations and the row count
    };
    constexpr int files = 40;
    constexpr int paths = 200;
    const std::vector<kill_case> cases = {
        {"file rows", [](databasemanager* m, int g) { return store_generation(m, g, files); }, folders,
         "SELECT count(DISTINCT substr(hash, 1, instr(hash, 'h') - 1)), count(*) FROM (SELECT hash FROM LocalFiles UNION ALL "
         "SELECT hash FROM RemoteFiles)"},
        {"states", [](databasemanager* m, int g) { return store_states(m, g, paths); }, states,
         "SELECT count(DISTINCT state), count(*) FROM state WHERE length(name) > 300"},
    };
    std::mt19937 random(7);
    for (const kill_case& c : cases) {
        int whole_writes_seen = 0;
        for (int round = 0; round < 40; ++round) {
            databasemanager::destroy_instance();
            // The child says when its first write is in: a slow machine (or a sanitizer) would
            // otherwise kill it before any write began, and the kills would test nothing.
            int first_write[2];
            ASSERT_EQ(::pipe(first_write), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(first_write[0]);
                databasemanager* manager = databasemanager::instance();
                for (int g = 1000 * (round + 1);; ++g) {
                    if (!c.write(manager, g))
                        ::_exit(1);
                    if (first_write[1] >= 0 && ::write(first_write[1], "w", 1) == 1) {
                        ::close(first_write[1]);
                        first_write[1] = -1;
                    }
                }
            }
            ::close(first_write[1]);
            char mark = 0;
            const bool written = ::read(first_write[0], &mark, 1) == 1;
            ::close(first_write[0]);
            if (written)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the writer failed before it was killed";
            dbtest::connection db(c.file);
            ASSERT_EQ(dbtest::value(db, "PRAGMA integrity_check"), "ok") << c.name << " round " << round;
            const auto seen = dbtest::rows(db, c.generations);
            ASSERT_EQ(seen.size(), 1u);
            if (seen[0][1] == "0")
                continue;
            ++whole_writes_seen;
            const int expected_rows = c.file == folders ? 2 * files : paths;
            EXPECT_EQ(seen[0], (std::vector<std::string>{"1", std::to_string(expected_rows)}))
                << c.name << " round " << round;
        }
        EXPECT_GT(whole_writes_seen, 0) << c.name << ": no write was ever committed before the kill";
        // The next program opens the file and writes it.
        databasemanager* manager = databasemanager::instance();
        EXPECT_TRUE(c.write(manager, 1));
    }
}

// A batch frame turned the journal to memory, which deleted the journal file, and the next write
// outside a frame made a new one: now every write of a cache keeps one journal file, emptied at
// each commit.
TEST_F(FrameTest, FramesAndSingleWritesShareOneJournalFile) {
    databasemanager* manager = databasemanager::instance();
    const std::string journal = states + "-journal";
    struct write_case {
        const char* name;
        std::function<bool()> write;
    };
    int next = 0;
    const std::vector<write_case> writes = {
        {"a state (a frame)", [&] { return manager->addState("/s/" + std::to_string(++next), 2, 1); }},
        {"a synchronised folder (one statement)", [&] { return manager->addSyncDir("/d/" + std::to_string(++next)); }},
        {"several states (a frame)", [&] { return store_states(manager, ++next, 5); }},
    };
    ASSERT_TRUE(manager->addSyncDir("/first"));
    struct stat first {};
    ASSERT_EQ(::stat(journal.c_str(), &first), 0);
    for (int round = 0; round < 3; ++round)
        for (const write_case& w : writes) {
            ASSERT_TRUE(w.write()) << w.name;
            struct stat now {};
            ASSERT_EQ(::stat(journal.c_str(), &now), 0) << w.name << ": the journal file is gone";
            EXPECT_EQ(now.st_ino, first.st_ino) << w.name;
            EXPECT_EQ(now.st_size, 0) << w.name;
        }
}
