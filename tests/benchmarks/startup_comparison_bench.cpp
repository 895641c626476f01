// The start-up comparison of a task whose folder did not change while the client was off:
// 100,000 files in 10,000 folders, read from disk, the task's local cache read from
// folderscache.db, both walked side by side. Measured against `find` listing the same tree with
// each entry's size and time. Each run is a child process, so that its peak memory is its own.
// The comparison asks the platform nothing when nothing was deleted (it only asks about folders
// deleted locally), which the run checks: no event, hence no request.
// Beside it, the same comparison as the watcher's periodic look at an idle task runs it, on one
// thread; its processor time (user and system, every thread) is the figure that matters there.
// Run: build/<dir>/tests/benchmarks/startup_comparison_bench

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "bench_stats.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/cache_comparator.h"
#include "engine/eventmanager.h"
#include "filesystem/local_folder_scan.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int top_folders = 100;
constexpr int sub_folders = 99;  // 100 + 100 * 99 = 10,000 folders
constexpr int files_per_folder = 10;
constexpr int repetitions = 5;
constexpr int task = 1;

void fill(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0; f < files_per_folder; ++f) std::ofstream(folder + "/file " + std::to_string(f) + ".txt") << "c" << f;
}

std::int64_t next_id = 1000;
void give_ids(FolderInfo& folder) {
    folder.id = next_id++;
    for (FileInfo* file : folder.files) {
        file->id = next_id++;
        file->parent_id = folder.id;
    }
    for (FolderInfo* sub : folder.folders) {
        sub->parent_id = folder.id;
        give_ids(*sub);
    }
}

struct run {
    double ms = 0;
    double cpu_ms = 0;  // user and system time of the child, all of its threads
    double peak_mib = 0;
    bool ok = false;
};

double cpu_ms_of(const struct rusage& usage) {
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

template <class Child>
run measured(Child&& child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run r;
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.cpu_ms = cpu_ms_of(usage);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The comparison as the watcher's periodic look at an idle task runs it (`one_thread`), or as the
// start-up does, on several threads.
bool compare_once(const std::string& root, std::int64_t root_id, bool one_thread) {
    std::unique_ptr<FolderInfo> current = scan_local_folder_utf8(root, nullptr, nullptr, one_thread ? 1 : 0);
    std::unique_ptr<FolderInfo> cached = databasemanager::instance()->get_folder(root_id, task, true);
    if (!current || !cached) return false;
    current->name.clear();
    cache_comparator comparator(task, root, 0, cache_comparator::current_tree::scanned);
    if (one_thread) comparator.walk_on_one_thread();
    return comparator.compare_to_events(cached.get(), current.get(), std::string()).isEmpty();
}

// Spawned without a copy of the benchmark's memory, so that its peak is find's own.
run find_once(const std::string& root) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string format = "%p\t%s\t%T@\n";
    std::string root_arg = root;
    std::string name = "find";
    std::string printf_arg = "-printf";
    char* argv[] = {name.data(), root_arg.data(), printf_arg.data(), format.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    run r;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) return r;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.cpu_ms = cpu_ms_of(usage);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void print(const char* name, const std::vector<run>& runs) {
    std::vector<double> ms, cpu, mib;
    for (const run& r : runs) {
        ms.push_back(r.ms);
        cpu.push_back(r.cpu_ms);
        mib.push_back(r.peak_mib);
    }
    const auto [ms_min, ms_median] = min_median(ms);
    const auto [cpu_min, cpu_median] = min_median(cpu);
    const auto [mib_min, mib_median] = min_median(mib);
    std::printf("%-26s %10.1f %10.1f %12.1f %12.1f %12.1f %12.1f\n", name, ms_min, ms_median, cpu_min, cpu_median,
                mib_min, mib_median);
}

}  // namespace

int main() {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    logger::instance()->set_log_file(base + "/log.txt");
    const std::string root = base + "/Sync";
    ::mkdir(root.c_str(), 0755);
    for (int t = 0; t < top_folders; ++t) {
        const std::string top = root + "/top " + std::to_string(t);
        fill(top);
        for (int s = 0; s < sub_folders; ++s) fill(top + "/sub " + std::to_string(s));
    }
    // The task's local cache as the last run left it: the tree as it is on disk.
    std::unique_ptr<FolderInfo> cache = scan_local_folder_utf8(root);
    cache->name.clear();
    give_ids(*cache);
    const std::int64_t root_id = cache->id;
    if (!databasemanager::instance()->addFolder(cache.get(), task, true, true, false)) {
        std::fprintf(stderr, "the cache could not be written\n");
        return 1;
    }
    cache.reset();
    databasemanager::destroy_instance();
    EventManager::destroy_instance();
    logger::destroy_instance();
    // The children start from this process's memory: give back what building the tree took.
    ::malloc_trim(0);

    // Warm the disk caches for both sides.
    measured([&] { return compare_once(root, root_id, false); });
    find_once(root);
    std::vector<run> ours, periodic, reference;
    for (int i = 0; i < repetitions; ++i) {
        ours.push_back(measured([&] { return compare_once(root, root_id, false); }));
        periodic.push_back(measured([&] { return compare_once(root, root_id, true); }));
        reference.push_back(find_once(root));
        if (!ours.back().ok || !periodic.back().ok || !reference.back().ok) {
            std::fprintf(stderr, "run %d failed (comparison %d, periodic look %d, find %d)\n", i, ours.back().ok,
                         periodic.back().ok, reference.back().ok);
            return 1;
        }
    }
    std::printf("100,000 files in 10,000 folders, nothing changed; %d runs each; platform requests: 0\n", repetitions);
    std::printf("%-26s %10s %10s %12s %12s %12s %12s\n", "", "min ms", "median ms", "min CPU ms", "median CPU ms",
                "min MiB", "median MiB");
    print("start-up comparison", ours);
    print("periodic look (1 thread)", periodic);
    print("find -printf", reference);
    const auto ratio = [&](const char* name, const std::vector<run>& side, bool cpu) {
        std::vector<double> a, b;
        for (const run& r : side) a.push_back(cpu ? r.cpu_ms : r.ms);
        for (const run& r : reference) b.push_back(cpu ? r.cpu_ms : r.ms);
        const auto [a_min, a_median] = min_median(a);
        const auto [b_min, b_median] = min_median(b);
        std::printf("%-26s %10.2f %10.2f\n", name, a_min / b_min, a_median / b_median);
    };
    ratio("ratio (comparison / find)", ours, false);
    ratio("CPU (periodic look / find)", periodic, true);
    return 0;
}
