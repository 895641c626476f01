// The registry's look-ups of files by id and by digest over large trees: their cost does not
// grow with the tree, and their answers stay those of a walk of the trees whatever changed the
// trees in between (the registry's own operations, or work run on the nodes under its lock).
#include "engine_test_support.h"

#include "engine/tree_walk.h"

#include <algorithm>
#include <chrono>
#include <list>

using namespace enginetest;

namespace {

constexpr int files_per_folder = 100;

// Both trees of a task with `count` files, 100 to a folder, as a first synchronisation leaves
// them; only the registry holds them (no cache rows).
void install_large(int task, const std::string& root, int count) {
    auto local = std::unique_ptr<FolderInfo>(folder_node(task * 1000000, "sync"));
    auto remote = std::unique_ptr<FolderInfo>(folder_node(task * 1000000, "sync"));
    FolderInfo* local_folder = nullptr;
    FolderInfo* remote_folder = nullptr;
    for (int i = 0; i < count; ++i) {
        if (i % files_per_folder == 0) {
            const std::int64_t id = task * 1000000 + 1 + i / files_per_folder;
            const std::string name = "d-" + std::to_string(i / files_per_folder);
            local_folder = add(local.get(), folder_node(id, name));
            remote_folder = add(remote.get(), folder_node(id, name));
        }
        const std::int64_t id = task * 10000000 + i;
        const std::string name = "f-" + std::to_string(i) + ".bin";
        const std::string digest = md5_text(name);
        add(local_folder, file_node(id, name, 10, digest));
        add(remote_folder, file_node(id, name, 10, digest));
    }
    registry().add(task, root, std::move(local), std::move(remote));
}

// The smallest time of one round of the look-ups a download makes for a file new to the trees
// (is it here already, under which path, is there a twin) plus one of a file the tree holds.
double seconds_per_round(int task, int count) {
    const std::int64_t last = task * 10000000 + count - 1;
    double best = 1e9;
    for (int repetition = 0; repetition < 5; ++repetition) {
        constexpr int rounds = 400;
        const auto start = std::chrono::steady_clock::now();
        std::size_t found = 0;
        for (int r = 0; r < rounds; ++r) {
            const std::int64_t missing = task * 10000000 + count + r;
            found += registry().has_file(task, missing, true) ? 1 : 0;
            found += registry().file_local_path(task, missing, true).size();
            found += registry().files_like(task, md5_text("new " + std::to_string(r))).size();
            found += registry().file_parent_id(task, last, false) != 0 ? 1 : 0;
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(found, static_cast<std::size_t>(rounds));
        best = std::min(best, spent.count() / rounds);
    }
    return best;
}

class FileIndex : public EngineTest {};

}  // namespace

TEST_F(FileIndex, the_lookups_of_a_download_cost_the_same_with_twenty_times_the_files) {
    install_large(1, kestro_test::make_temp_dir("small"), 1000);
    install_large(2, kestro_test::make_temp_dir("large"), 20000);
    const double small = seconds_per_round(1, 1000);
    const double large = seconds_per_round(2, 20000);
    // A walk of the trees costs twenty times as much at 20,000 files; a noisy machine may slow
    // one side a few times over.
    EXPECT_LT(large, small * 5) << "per round: " << small * 1e6 << " us at 1,000 files, " << large * 1e6
                                << " us at 20,000";

    // The answers are the trees' own.
    std::string path;
    std::uint64_t size = 0;
    ASSERT_TRUE(registry().local_file_by_id(20000000 + 19999, path, size));
    EXPECT_EQ(path, registry().root_path(2) + "/d-199/f-19999.bin");
    EXPECT_EQ(registry().files_like(2, md5_text("f-123.bin")),
              (std::list<std::string>{registry().root_path(2) + "/d-1/f-123.bin"}));
    EXPECT_EQ(registry().file_parent_id(2, 20000000 + 250, true), 2000000 + 3);
}

namespace {

// What the look-ups answer for one file id and one digest, through the registry's own calls.
struct answers {
    bool local = false, remote = false;
    std::string local_path;
    std::int64_t remote_parent = 0;
    std::list<std::string> like;
    bool operator==(const answers& o) const {
        return local == o.local && remote == o.remote && local_path == o.local_path &&
               remote_parent == o.remote_parent && like == o.like;
    }
};

answers asked(int task, std::int64_t id, const std::string& md5) {
    answers a;
    a.local = registry().has_file(task, id, true);
    a.remote = registry().has_file(task, id, false);
    a.local_path = registry().file_local_path(task, id, true);
    a.remote_parent = registry().file_parent_id(task, id, false);
    a.like = registry().files_like(task, md5);
    return a;
}

void collect_like(const folder_manager& entry, const FolderInfo* folder, const std::string& md5,
                  std::list<std::string>& out) {
    for (const FileInfo* file : folder->files)
        if (file->hash == md5) out.push_back(tree_walk::local_path_of(entry, file));
    for (const FolderInfo* sub : folder->folders) collect_like(entry, sub, md5, out);
}

// The same, found by walking the trees.
answers walked(int task, std::int64_t id, const std::string& md5) {
    answers a;
    registry().with_entry(task, [&](folder_manager* entry) {
        const FileInfo* local = tree_walk::file_in(entry, id, true);
        const FileInfo* remote = tree_walk::file_in(entry, id, false);
        a.local = local != nullptr;
        a.remote = remote != nullptr;
        a.local_path = local ? tree_walk::local_path_of(*entry, local) : std::string();
        a.remote_parent = remote && remote->parent ? remote->parent->id : 0;
        collect_like(*entry, entry->local_root.get(), md5, a.like);
    });
    return a;
}

std::string describe(const answers& a) {
    std::string text = std::string("local ") + (a.local ? "yes" : "no") + ", remote " + (a.remote ? "yes" : "no") +
                       ", path \"" + a.local_path + "\", remote parent " + std::to_string(a.remote_parent) +
                       ", like:";
    for (const std::string& p : a.like) text += " " + p;
    return text;
}

std::unique_ptr<FileInfo> transferred(std::int64_t id, const std::string& name, const std::string& md5) {
    auto file = std::make_unique<FileInfo>();
    file->id = id;
    file->name = name;
    file->parent_id = 42;
    file->hash = md5;
    return file;
}

}  // namespace

// Every change of the trees, by the registry or under its lock, is seen by the next look-up: an
// index made before it is never used as it was.
TEST_F(FileIndex, every_change_of_the_trees_reaches_the_next_lookup) {
    const std::string root = kestro_test::make_temp_dir("sync1");
    auto* local = folder_node(100, "sync1");
    auto* docs = add(local, folder_node(42, "docs"));
    add(docs, file_node(1001, "a.txt", 5, "aaaa"));
    auto* other = add(local, folder_node(43, "other"));
    add(other, file_node(1002, "b.txt", 5, "aaaa"));
    auto* remote = folder_node(100, "sync1");
    auto* remote_docs = add(remote, folder_node(42, "docs"));
    add(remote_docs, file_node(1001, "a.txt", 5, "aaaa"));
    add(remote, folder_node(43, "other"));
    install_task(1, root, local, remote);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/docs")));
    kestro_test::write_file(root + "/docs/new.txt", "new");

    struct change {
        const char* what;
        std::function<void()> make;
        std::int64_t id;
        std::string md5;
    };
    const std::vector<change> changes = {
        {"nothing yet", [] {}, 1001, "aaaa"},
        {"a downloaded file recorded",
         [&] { registry().add_file_to_lists(1, root + "/docs/new.txt", transferred(3001, "new.txt", "h1"), nullptr); },
         3001, "h1"},
        {"the same file recorded with a new content",
         [&] { registry().add_file_to_lists(1, root + "/docs/new.txt", transferred(3001, "new.txt", "h2"), nullptr); },
         3001, "h1"},
        {"and its new digest", [] {}, 3001, "h2"},
        {"the platform's file removed", [] { registry().remove_file(1, 3001); }, 3001, "h2"},
        {"the local file removed", [&] { registry().remove_by_path(1, root + "/docs/new.txt", leave_disk); }, 3001,
         "h2"},
        {"a digest changed under the lock",
         [] {
             registry().with_entry(1, [](folder_manager* entry) { tree_walk::file_in(entry, 1002, true)->hash = "h3"; });
         },
         1002, "h3"},
        {"the digest it had", [] {}, 1002, "aaaa"},
        {"a second node of one id under the lock, first in the walk's order",
         [] {
             registry().with_entry(1, [](folder_manager* entry) {
                 auto* twin = file_node(1001, "twin.txt", 5, "aaaa");
                 twin->parent = entry->local_root.get();
                 entry->local_root->files.insert(entry->local_root->files.begin(), twin);
             });
         },
         1001, "aaaa"},
        {"a file unlinked under the lock",
         [] {
             registry().with_entry(1, [](folder_manager* entry) {
                 tree_walk::unlink(tree_walk::file_in(entry, 1001, false), true);
             });
         },
         1001, "aaaa"},
    };
    for (const change& c : changes) {
        // Asked often enough before the change, the look-ups stand on an index of the trees as
        // they were.
        for (int i = 0; i < 5; ++i) asked(1, c.id, c.md5);
        c.make();
        const answers seen = asked(1, c.id, c.md5);
        const answers truth = walked(1, c.id, c.md5);
        EXPECT_TRUE(seen == truth) << c.what << "\n  seen:   " << describe(seen) << "\n  walked: " << describe(truth);
    }
    // The recorded file is where the trees say, with the digest of its last recording.
    EXPECT_EQ(registry().files_like(1, "h2"), std::list<std::string>());
    EXPECT_EQ(registry().file_local_path(1, 1001, true), root + "/twin.txt");
}
