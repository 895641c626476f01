// Writing and loading a whole remote tree of 10,000 folders and 100,000 files through the folder
// cache, against a bare loop of prepared statements in one transaction over the same rows.
// The program prints the two ratios (cache / bare loop) after the runs.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "database/folderscache.h"
#include "database/sqldb.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// bare_load has this number written out in both of its queries, so a new value here has to be put
// there as well.
constexpr int TASK = 1;
constexpr int TOP_FOLDERS = 100;
constexpr int SUBFOLDERS = 99;       // 1 + 100 + 100 * 99 = 10,001 folders
constexpr int FILES_PER_FOLDER = 10;  // 10 files in each of the 10,000 folders below the top
constexpr std::int64_t BASE_ID = 5000000000LL;

// Ids follow the order of creation: the first top folder gets 5000000000, its ten files the next
// ten, its first subfolder 5000000011 and the second 5000000022. The root stands outside this
// numbering.
std::unique_ptr<FolderInfo> make_tree() {
    std::int64_t next_id = BASE_ID;
    // Creates a folder with the next id and hangs it under the given parent, setting both the
    // pointer and parent_id; the parent's list then holds the raw pointer.
    auto folder = [&](FolderInfo* parent, const std::string& name) {
        auto* f = new FolderInfo;
        f->id = next_id++;
        f->name = name;
        f->modification = std::string("2024-05-01T10:20:30+00:00");
        if (parent) {
            f->parent = parent;
            f->parent_id = parent->id;
            parent->folders.push_back(f);
        }
        return f;
    };
    auto files = [&](FolderInfo* parent) {
        for (int i = 0; i < FILES_PER_FOLDER; ++i) {
            auto* f = new FileInfo;
            f->id = next_id++;
            f->name = "file " + std::to_string(i) + ".txt";
            f->size = 1000 + static_cast<std::uint64_t>(i);
            f->hash = "d41d8cd98f00b204e9800998ecf8427e";
            f->modification = std::string("2024-06-02 08:00:00");
            f->parent = parent;
            f->parent_id = parent->id;
            parent->files.push_back(f);
        }
    };
    std::unique_ptr<FolderInfo> root(new FolderInfo);
    // BM_LoadTree_Cache asks for the tree by this id, and the top folders carry it as their
    // parent_id.
    root->id = -1;
    // Set on the root alone; bare_insert derives the rights rows from it.
    root->sync_type = 7;
    for (int t = 0; t < TOP_FOLDERS; ++t) {
        FolderInfo* top = folder(root.get(), "top " + std::to_string(t));
        files(top);
        for (int s = 0; s < SUBFOLDERS; ++s)
            files(folder(top, "sub " + std::to_string(s)));
    }
    return root;
}

// One tree, built on first use and shared by every insert, so cache and bare loop write the same
// rows.
const FolderInfo& tree() {
    static const std::unique_ptr<FolderInfo> instance = make_tree();
    return *instance;
}

// A fresh folderscache.db for one run.
class cache_file {
public:
    // dir_ is declared before path_ and so already exists when the path is formed. The schema is
    // created first, then the file is opened for the run.
    cache_file() : path_(dir_.filePath("folderscache.db").toStdString()) {
        folderscache::create_schema(path_);
        db_ = sqldb::open(path_);
    }
    // The connection closes in the destructor's body, before the members go and QTemporaryDir
    // removes the directory with the database in it.
    ~cache_file() { sqldb::close(db_); }
    sqlite3* db() const { return db_; }

private:
    QTemporaryDir dir_;
    std::string path_;
    sqlite3* db_ = nullptr;
};

// --- The bare loops ---

void bare_insert(sqlite3* db, const FolderInfo& root) {
    // A single transaction spans the whole tree; without it SQLite would commit, and sync to disk,
    // after every row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqldb::statement folders(db, "INSERT INTO RemoteFolders VALUES(?, ?, ?, ?, ?, ?)");
    sqldb::statement files(db, "INSERT INTO RemoteFiles VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqldb::statement rights(db, "INSERT INTO FolderRights VALUES(?, ?, ?)");
    // A std::function, because the lambda calls itself by name. It writes a folder before its
    // subfolders and files, and the three statements are shared by all levels.
    const std::function<void(const FolderInfo&)> write = [&](const FolderInfo& f) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset, so
        // each row starts with a reset.
        folders.reset();
        folders.bind(1, std::int64_t{TASK});
        folders.bind(2, f.id);
        folders.bind(3, f.name);
        // The root has no parent and gets NULL, which SQLite reads back as 0 when asked for an
        // integer; bare_load recognises the root by that.
        if (f.parent)
            folders.bind(4, f.parent->id);
        else
            folders.bind_null(4);
        folders.bind(5, QDateTime::currentMSecsSinceEpoch());
        folders.bind(6, datetimevalue(f.modification).to_string());
        folders.step();
        // A folder's own sync_type wins; otherwise 7 passes down from the direct parent, one level
        // and no further. With 0 on the folders below the root, the root and its 100 top folders
        // get a rights row, 101 in all, and the subfolders none.
        const int bits = f.sync_type != 0 ? f.sync_type
                         : f.parent && f.parent->sync_type == 7 ? 7
                                                                : 0;
        if (bits != 0) {
            rights.reset();
            rights.bind(1, std::int64_t{TASK});
            rights.bind(2, f.id);
            rights.bind(3, std::int64_t{bits});
            rights.step();
        }
        for (const FolderInfo* sub : f.folders)
            write(*sub);
        for (const FileInfo* file : f.files) {
            files.reset();
            files.bind(1, std::int64_t{TASK});
            files.bind(2, file->id);
            files.bind(3, file->guid.toStdString());
            files.bind(4, file->name);
            files.bind(5, f.id);
            files.bind(6, static_cast<std::int64_t>(file->size));
            files.bind(7, file->hash);
            files.bind(8, QDateTime::currentMSecsSinceEpoch());
            files.bind(9, datetimevalue(file->modification).to_string());
            files.step();
        }
    };
    write(root);
    // The statements are finalized before COMMIT, so none is still open on the connection when the
    // transaction ends.
    folders.finalize();
    files.finalize();
    rights.finalize();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Reads the folders first, links them by parent id in a second pass, then hangs the files into the
// finished tree.
std::unique_ptr<FolderInfo> bare_load(sqlite3* db) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // Borrowed pointers. They stay valid while ownership moves from loose to the parents, because
    // the nodes themselves do not move.
    std::unordered_map<std::int64_t, FolderInfo*> by_id;
    std::vector<std::unique_ptr<FolderInfo>> loose;
    {
        // The left join keeps the folders without a rights row; an inner join would lose them, and
        // their files would then find no parent.
        sqldb::statement st(db, "SELECT f.*, r.sync_type FROM RemoteFolders f LEFT JOIN "
                                "FolderRights r ON r.folder_id = f.id AND r.task_id = f.task_id "
                                "WHERE f.task_id = 1");
        while (st.step() == SQLITE_ROW) {
            std::unique_ptr<FolderInfo> f = folderscache::read_folder_row(st.get());
            by_id[f->id] = f.get();
            loose.push_back(std::move(f));
        }
    }
    std::unique_ptr<FolderInfo> root;
    // Linking waits until all rows are read, as the query sets no order and a child may come
    // before its parent.
    for (auto& f : loose) {
        const auto parent = by_id.find(f->parent_id);
        if (f->parent_id != 0 && parent != by_id.end()) {
            f->parent = parent->second;
            // Ownership passes to the parent's list of raw pointers, and the entry in loose
            // becomes null.
            parent->second->folders.push_back(f.release());
        } else {
            // A folder without a known parent is taken as the root. The table is expected to hold
            // one such row; a second would replace the first.
            root = std::move(f);
        }
    }
    {
        sqldb::statement st(db, "SELECT * FROM RemoteFiles WHERE task_id = 1");
        while (st.step() == SQLITE_ROW) {
            std::unique_ptr<FileInfo> file = folderscache::read_file_row(st.get());
            // at throws when the folder is absent, so a file row whose folder was not loaded ends
            // the run instead of being dropped.
            FolderInfo* parent = by_id.at(file->parent_id);
            file->parent = parent;
            parent->files.push_back(file.release());
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return root;
}

// --- Benchmarks ---

void BM_InsertTree_Cache(benchmark::State& state) {
    for (auto _ : state) {
        // Creating the database file and its schema is kept out of the time; only the writing of
        // the rows is measured.
        state.PauseTiming();
        auto file = std::make_unique<cache_file>();
        state.ResumeTiming();
        // The option asks for one transaction, to match the BEGIN and COMMIT of bare_insert.
        const bool ok = folderscache::insert_folder_tree(const_cast<FolderInfo*>(&tree()), TASK,
                                                         false, file->db(),
                                                         FolderInsertOptions::one_transaction);
        if (!ok)
            state.SkipWithError("insert failed");
        state.PauseTiming();
        // Closing the database and deleting its directory also happen with the clock stopped.
        file.reset();
        state.ResumeTiming();
    }
}

void BM_InsertTree_BareLoop(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto file = std::make_unique<cache_file>();
        state.ResumeTiming();
        bare_insert(file->db(), tree());
        state.PauseTiming();
        file.reset();
        state.ResumeTiming();
    }
}

// Fills one database on first use and keeps it, so both load benchmarks read identical rows. They
// call it before their loops, which leaves the filling untimed.
cache_file& loaded_file() {
    static cache_file* file = [] {
        auto* f = new cache_file;
        folderscache::insert_folder_tree(const_cast<FolderInfo*>(&tree()), TASK, false, f->db(),
                                         FolderInsertOptions::one_transaction);
        return f;
    }();
    return *file;
}

void BM_LoadTree_Cache(benchmark::State& state) {
    sqlite3* db = loaded_file().db();
    for (auto _ : state) {
        std::unique_ptr<FolderInfo> root = folderscache::load_folder(-1, TASK, false, db);
        // Checks the top level alone: 100 folders under the root.
        if (!root || root->folders.size() != TOP_FOLDERS)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        // Freeing some 110,000 nodes is left out of the load time, here and in the bare loop.
        root.reset();
        state.ResumeTiming();
    }
}

void BM_LoadTree_BareLoop(benchmark::State& state) {
    sqlite3* db = loaded_file().db();
    for (auto _ : state) {
        std::unique_ptr<FolderInfo> root = bare_load(db);
        if (!root || root->folders.size() != TOP_FOLDERS)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}

// The fixed iteration count becomes part of the name, as in BM_InsertTree_Cache/iterations:5.
// print_ratios looks the runs up by that full name, so a new count must be changed there too or no
// ratio appears.
BENCHMARK(BM_InsertTree_Cache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertTree_BareLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadTree_Cache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadTree_BareLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints the runs as usual and keeps their times for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Keeps the real time per iteration under each run's full name; a later run of the same name
    // overwrites the earlier one. The base class still prints the usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        print("insert", "BM_InsertTree_Cache/iterations:5", "BM_InsertTree_BareLoop/iterations:5");
        print("load", "BM_LoadTree_Cache/iterations:5", "BM_LoadTree_BareLoop/iterations:5");
    }

private:
    void print(const char* what, const std::string& cache, const std::string& bare) const {
        const auto c = times_.find(cache);
        const auto b = times_.find(bare);
        // Both runs must be present, which a filter can prevent, and the divisor must be above
        // zero. A cache time of 900 ms against 600 ms prints 1.50; above 1 the cache is slower.
        if (c != times_.end() && b != times_.end() && b->second > 0)
            std::printf("ratio %s (cache / bare loop): %.2f\n", what, c->second / b->second);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // The tree writer records each folder row at INFO when the log keeps such lines; the
    // benchmark measures it as the program runs by default (DEBUG), into a file.
    QTemporaryDir log_dir;
    logger::instance()->set_log_file(log_dir.filePath("log.txt").toStdString());
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    // The logger goes while log_dir still exists; the directory with the log file is removed when
    // main returns.
    logger::destroy_instance();
    return 0;
}
