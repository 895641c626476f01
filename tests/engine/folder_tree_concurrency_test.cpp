// Eight threads read the folder-tree registry while three others add, move, rename and remove
// nodes and whole task entries (with their cache rows). Run under ThreadSanitizer to check that
// no reader ever touches a node another thread changes or frees.
#include "engine_test_support.h"

#include "engine/engine_seams.h"
#include "filesystem/task_tree_lookup.h"

#include <atomic>
#include <random>
#include <thread>

using namespace enginetest;

namespace {

// The id offsets in make_tree stay apart with these sizes: folders take 100 to 139, and the files
// of each folder get a block of 100 starting at 10000, so files_per_folder must not exceed 100.
constexpr int folders = 40;
constexpr int files_per_folder = 10;

// Ids follow from the task, folder and file numbers, so threads can name a node without looking it
// up: file 5 of folder 3 in task 1 is 1000000 + 10000 + 3 * 100 + 5 = 1010305. The hash depends on
// the file number alone, so forty files of a new tree share "h3".
FolderInfo* make_tree(int task) {
    auto* root = folder_node(task * 1000000, "root");
    auto* left = add(root, folder_node(task * 1000000 + 1, "left"));
    add(root, folder_node(task * 1000000 + 2, "right"));
    for (int f = 0; f < folders; ++f) {
        auto* folder = add(left, folder_node(task * 1000000 + 100 + f, "d" + std::to_string(f)));
        for (int i = 0; i < files_per_folder; ++i)
            add(folder, file_node(task * 1000000 + 10000 + f * 100 + i, "f" + std::to_string(i) + ".txt", 1,
                                  "h" + std::to_string(i)));
    }
    return root;
}

class RegistryThreads : public EngineTest {};

}  // namespace

TEST_F(RegistryThreads, readers_never_see_a_node_being_changed_or_freed) {
    install_engine_seams();
    const std::string root = kestro_test::make_temp_dir("sync");
    install_task(1, root, make_tree(1), make_tree(1));
    folder_tree_registry& registry = *folder_tree_registry::instance();

    std::atomic<bool> writers_done{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 8; ++r) {
        // The reader number is copied because the loop changes it; everything else is captured by
        // reference, so the threads must be joined before these locals go away.
        threads.emplace_back([&, r] {
            std::mt19937 random(static_cast<unsigned>(r));
            const auto lookup = seam<task_tree_lookup>::get();
            // Both conditions must end: readers outlast the writers, and together they make at
            // least 20000 passes even if the writers finish early.
            while (!writers_done.load() || reads.load() < 20000) {
                const int f = static_cast<int>(random() % folders);
                const int i = static_cast<int>(random() % files_per_folder);
                const std::string side = random() % 2 ? "/left/" : "/right/";
                const std::string folder = root + side + "d" + std::to_string(f);
                const std::string file = folder + "/f" + std::to_string(i) + ".txt";
                const std::int64_t id = registry.id_by_path(1, file, true, true, random() % 2);
                // A miss is normal, since the folder may be on the other side or removed at that
                // moment. Only a node that is found is checked, against values that no move
                // changes.
                if (auto node = registry.folder_by_path(1, folder, 0)) {
                    EXPECT_EQ(node->name, "d" + std::to_string(f));
                }
                if (auto node = registry.file_by_path(1, file, 1)) {
                    EXPECT_EQ(node->hash, "h" + std::to_string(i));
                }
                if (id != 0) {
                    std::string path;
                    std::uint64_t size = 0;
                    registry.local_file_by_id(id, path, size);
                    registry.file_local_path(1, id, true);
                }
                registry.folder_local_path(1, 1000000 + 100 + f);
                registry.has_case_conflict(1, file);
                registry.conflict_path_info(1, file, true);
                registry.id_by_path(2, root + "/other/left/d0/f0.txt", true, false, 0);
                lookup->id_by_path_unlocked(1, folder, false, true, 0);
                lookup->parent_id_unlocked(1, 1000000 + 100 + f, true);
                // The counter is shared, so this search by digest runs once in 500 passes of all
                // readers together.
                if (reads.fetch_add(1) % 500 == 0) registry.files_like(1, "h3");
            }
        });
    }

    std::vector<std::thread> writers;
    writers.emplace_back([&] {  // moves folders from side to side in both trees
        for (int round = 0; round < 3; ++round)
            for (int f = 0; f < folders; ++f) {
                const std::int64_t id = 1000000 + 100 + f;
                // Rounds 0 and 2 go to the right (1000002), round 1 back to the left (1000001).
                const std::int64_t target = 1000000 + (round % 2 == 0 ? 2 : 1);
                registry.move_local_folder(1, id, target);
                registry.move_remote_folder(1, id, target);
            }
    });
    writers.emplace_back([&] {  // removes files and folders, then brings folders back
        for (int f = 0; f < folders; f += 2) {
            registry.remove_file(1, 1000000 + 10000 + f * 100);
            // This finds nothing once the folder has moved right, so the final checks use only the
            // removals made by id.
            registry.remove_by_path(1, root + "/left/d" + std::to_string(f) + "/f1.txt", leave_disk);
            registry.delete_local_file(1, 1000000 + 10000 + f * 100 + 2, leave_disk);
        }
        // Takes folders 1, 5, 9 and so on, apart from the even ones above. Folder 3 is in neither
        // loop, which the final path check relies on.
        for (int f = 1; f < folders; f += 4) {
            registry.delete_local_folder(1, 1000000 + 100 + f, leave_disk);
            registry.add_folder_to_local_list(1, 1000000 + 100 + f, 0);
            registry.rename_local_folder(1, 1000000 + 100 + f, "d" + std::to_string(f));
        }
    });
    writers.emplace_back([&] {  // a second task comes and goes
        for (int round = 0; round < 20; ++round) {
            registry.add(2, root + "/other", std::unique_ptr<FolderInfo>(make_tree(2)),
                         std::unique_ptr<FolderInfo>(make_tree(2)));
            registry.remove_task(2);
        }
    });
    // The order matters: readers loop until the flag is set, so joining them before setting it
    // would never return.
    for (std::thread& writer : writers) writer.join();
    writers_done = true;
    for (std::thread& reader : threads) reader.join();

    EXPECT_GE(reads.load(), 20000);
    EXPECT_EQ(registry.task_ids(), std::vector<int>{1});
    // Three rounds of moves leave the folders on the right in the remote tree.
    EXPECT_EQ(registry.id_by_path(1, root + "/right/d3/f5.txt", true, false, 1), 1000000 + 10000 + 3 * 100 + 5);
    EXPECT_FALSE(registry.has_file(1, 1000000 + 10000, false));      // removed
    EXPECT_FALSE(registry.has_file(1, 1000000 + 10000 + 2, true));   // removed
    EXPECT_TRUE(registry.has_folder(1, 1000000 + 101, true));        // brought back
}
