// Look-ups in the folder-tree registry on a task of 100,000 files (1,100 folders), against a
// std::unordered_map from the same full paths to the same ids: id_by_path (files and folders)
// and folder_by_path (which hands out a copy of the node), in look-ups per second. Then the
// memory the registry's entry takes (both trees) against the bytes of the paths themselves.
// Each measure is repeated; the program prints min and median and the ratios.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "bench_stats.h"
#include "engine/folder_tree_registry.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The files sit only in the second level: 100 top folders and 1,000 subfolders make the 1,100
// folders, with the root on top of that.
constexpr int TOP = 100;
constexpr int SUB = 10;
constexpr int FILES = 100;  // 100 x 10 x 100 = 100,000 files
// The last segment repeats the name make_tree gives the root node. The paths looked up all begin
// with this string, and the registry entry is added under it, so the two must stay the same.
const std::string ROOT = "/home/user/Kestrova Sync";

// What the look-ups share: the paths to ask for and the map that answers them. The map holds files
// and folders together, 101,100 entries, while path_bytes counts the files alone.
struct fixture {
    std::vector<std::string> file_paths;    // shuffled
    std::vector<std::string> folder_paths;  // shuffled
    std::unordered_map<std::string, std::int64_t> reference;
    std::size_t path_bytes = 0;  // bytes of the files' full paths
};

// Builds the same tree on every call and, when paths is given, records each path with its id on
// the way; null builds the tree alone. Ids are handed out depth first: the root gets 5000000000,
// the first top folder 5000000001, its first subfolder 5000000002 and that folder's files
// 5000000003 to 5000000102. Since the numbering does not vary, ids in the fixture match those in
// the registry's trees.
std::unique_ptr<FolderInfo> make_tree(fixture* paths) {
    std::int64_t next = 5000000000LL;
    auto root = std::make_unique<FolderInfo>();
    root->id = next++;
    root->name = "Kestrova Sync";
    for (int t = 0; t < TOP; ++t) {
        auto* top = new FolderInfo;
        top->id = next++;
        top->name = "Project " + std::to_string(t);
        top->parent = root.get();
        top->parent_id = root->id;
        root->folders.push_back(top);
        // The path starts from ROOT and not from root->name, because the node holds just the last
        // segment.
        const std::string top_path = ROOT + "/" + top->name;
        if (paths) {
            paths->folder_paths.push_back(top_path);
            paths->reference.emplace(top_path, top->id);
        }
        for (int s = 0; s < SUB; ++s) {
            auto* sub = new FolderInfo;
            sub->id = next++;
            sub->name = "Folder " + std::to_string(s);
            sub->parent = top;
            sub->parent_id = top->id;
            top->folders.push_back(sub);
            const std::string sub_path = top_path + "/" + sub->name;
            if (paths) {
                paths->folder_paths.push_back(sub_path);
                paths->reference.emplace(sub_path, sub->id);
            }
            for (int f = 0; f < FILES; ++f) {
                auto* file = new FileInfo;
                file->id = next++;
                file->name = "Document " + std::to_string(f) + ".docx";
                file->size = 1000;
                file->hash = "d41d8cd98f00b204e9800998ecf8427e";
                file->modification = std::string("2024-06-02 08:00:00");
                file->parent = sub;
                file->parent_id = sub->id;
                sub->files.push_back(file);
                if (paths) {
                    const std::string path = sub_path + "/" + file->name;
                    // The length leaves out the terminating zero: "/home/user/Kestrova
                    // Sync/Project 0/Folder 0/Document 0.docx" counts 59 bytes.
                    paths->path_bytes += path.size();
                    paths->file_paths.push_back(path);
                    paths->reference.emplace(path, file->id);
                }
            }
        }
    }
    return root;
}

// Built once, on the first call. main makes that call before the benchmarks start, which keeps the
// building out of their times.
const fixture& data() {
    static const fixture instance = [] {
        fixture f;
        // The tree itself is dropped at once; the strings and ids copied into f are what stays.
        make_tree(&f);
        // The fixed seed gives the same order in every run. Without the shuffle, neighbouring
        // look-ups would walk through the files of one folder after another.
        std::mt19937 random(7);
        std::shuffle(f.file_paths.begin(), f.file_paths.end(), random);
        std::shuffle(f.folder_paths.begin(), f.folder_paths.end(), random);
        return f;
    }();
    return instance;
}

folder_tree_registry& loaded_registry() {
    // The static keeps the pointer for the rest of the process, while memory_summary destroys the
    // instance it points to. The benchmarks therefore have to run before memory_summary, as main
    // does.
    static folder_tree_registry* registry = [] {
        folder_tree_registry* r = folder_tree_registry::instance();
        // The entry takes two separately built trees, one local and one remote, with equal names
        // and ids, filed under task 1.
        r->add(1, ROOT, make_tree(nullptr), make_tree(nullptr));
        return r;
    }();
    return *registry;
}

using path_list = std::vector<std::string> fixture::*;

void BM_IdByPath_Registry(benchmark::State& state) {
    // Fixture and registry are both fetched before the loop, so the first call's building work is
    // not timed.
    const auto& paths = data().file_paths;
    folder_tree_registry& registry = loaded_registry();
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps round after the last path, so the number of iterations may exceed the
        // 100,000 paths.
        const std::int64_t id = registry.id_by_path(1, paths[i++ % paths.size()], true, true, local_tree_index);
        // An id of 0 stands for a path that was not found; it cannot clash with a real one, as
        // make_tree starts at 5000000000.
        if (id == 0) state.SkipWithError("not found");
        benchmark::DoNotOptimize(id);
    }
    // This count makes the library compute items_per_second, the counter rate_reporter collects
    // for the summary.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_FolderByPath_Registry(benchmark::State& state) {
    const auto& paths = data().folder_paths;
    folder_tree_registry& registry = loaded_registry();
    std::size_t i = 0;
    for (auto _ : state) {
        // The node handed out is destroyed at the end of each pass, so the rate covers making and
        // freeing the copy as well as the look-up. This one asks the remote tree, where the id
        // look-up asks the local one.
        std::unique_ptr<FolderInfo> node = registry.folder_by_path(1, paths[i++ % paths.size()], remote_tree_index);
        if (!node) state.SkipWithError("not found");
        benchmark::DoNotOptimize(node.get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The reference: the same paths looked up in a hash map from full path to id.
void BM_UnorderedMap(benchmark::State& state, path_list which) {
    // The member pointer selects the files' or the folders' list, so one function serves as
    // reference for both registry measures. The map is the full one in either case.
    const auto& paths = data().*which;
    const auto& map = data().reference;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto found = map.find(paths[i++ % paths.size()]);
        if (found == map.end()) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found->second);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Five repetitions give the reporter five rates per benchmark to take min and median from.
BENCHMARK(BM_IdByPath_Registry)->Repetitions(5);
// The second argument becomes part of the name, BM_UnorderedMap/IdByPath, which summary looks up
// as text; the two have to be changed together.
BENCHMARK_CAPTURE(BM_UnorderedMap, IdByPath, &fixture::file_paths)->Repetitions(5);
BENCHMARK(BM_FolderByPath_Registry)->Repetitions(5);
BENCHMARK_CAPTURE(BM_UnorderedMap, FolderByPath, &fixture::folder_paths)->Repetitions(5);

// Keeps the look-ups per second of every repetition for the summary.
class rate_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and median as
            // runs; counting those in would distort the figures taken from the five real ones.
            if (run.run_type != Run::RT_Iteration) continue;
            const auto items = run.counters.find("items_per_second");
            // The function name carries no repetition suffix, so all repetitions of one benchmark
            // land in the same vector.
            if (items != run.counters.end()) rates_[run.run_name.function_name].push_back(items->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void summary() const {
        line("id_by_path", "BM_IdByPath_Registry", "BM_UnorderedMap/IdByPath");
        line("folder_by_path", "BM_FolderByPath_Registry", "BM_UnorderedMap/FolderByPath");
    }

private:
    void line(const char* what, const std::string& registry, const std::string& map) const {
        const auto r = rates_.find(registry);
        const auto m = rates_.find(map);
        // A benchmark left out on the command line, for instance by a filter, has no rates; its
        // line is then skipped.
        if (r == rates_.end() || m == rates_.end()) return;
        // These are rates, so the minimum is the slowest repetition.
        const auto [registry_min, registry_median] = min_median(r->second);
        const auto [map_min, map_median] = min_median(m->second);
        // The ratio tells how many times faster the map is: 10,000,000 look-ups/s against
        // 2,000,000 prints as 5.0.
        std::printf("%s: registry min %.0f / median %.0f look-ups/s; unordered_map min %.0f / median %.0f; "
                    "median ratio map/registry %.1f\n",
                    what, registry_min, registry_median, map_min, map_median, map_median / registry_median);
    }
    std::map<std::string, std::vector<double>> rates_;
};

// Heap bytes in use, as the allocator counts them.
double heap_in_use() { return static_cast<double>(mallinfo2().uordblks); }

// Takes the growth of the heap around building each structure, five times over, and sets the
// medians against the bytes of the file paths.
void memory_summary() {
    const double paths = static_cast<double>(data().path_bytes);
    std::vector<double> registry_bytes;
    std::vector<double> map_bytes;
    for (int round = 0; round < 5; ++round) {
        // Frees the registry of the benchmarks in the first round, so that its memory is not part
        // of the starting level.
        folder_tree_registry::destroy_instance();
        const double before = heap_in_use();
        // The figure covers the new registry instance, both trees and whatever add builds beside
        // them, since all of it is allocated after the first reading.
        folder_tree_registry::instance()->add(2, ROOT, make_tree(nullptr), make_tree(nullptr));
        registry_bytes.push_back(heap_in_use() - before);
        // The registry goes before the map's starting level is read, so the two measures do not
        // overlap.
        folder_tree_registry::destroy_instance();

        const double before_map = heap_in_use();
        {
            // The map object itself lives on the heap too and is counted. It holds the file paths
            // alone, with a dummy value, and is freed at the end of this block, before the next
            // round.
            auto map = std::make_unique<std::unordered_map<std::string, std::int64_t>>();
            for (const std::string& path : data().file_paths) map->emplace(path, 1);
            map_bytes.push_back(heap_in_use() - before_map);
        }
    }
    const auto [registry_min, registry_median] = min_median(registry_bytes);
    const auto [map_min, map_median] = min_median(map_bytes);
    // Per file means divided by 100 x 10 x 100: an entry of 30,000,000 bytes prints as 300 per
    // file, with folder nodes and both trees included in the sum.
    std::printf("memory for 100,000 files: path bytes %.0f; registry entry (local and remote tree) min %.0f / "
                "median %.0f bytes, %.1f per path byte, %.0f per file; unordered_map of the paths min %.0f / "
                "median %.0f bytes (%.1f per path byte)\n",
                paths, registry_min, registry_median, registry_median / paths, registry_median / (TOP * SUB * FILES),
                map_min, map_median, map_median / paths);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    data();
    rate_reporter reporter;
    // The order matters: summary needs the rates gathered here, and memory_summary comes last
    // because it destroys the registry the benchmarks use.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summary();
    memory_summary();
    return 0;
}
