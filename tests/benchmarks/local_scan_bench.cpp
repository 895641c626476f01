// Reading a local tree of 100,000 files in 10,000 folders into the tree model, against `find`
// listing the same tree with each entry's size and time. Both run warm (the tree is read once
// before the runs); the program prints each side's min and median and their ratios.
// Run: build/<dir>/tests/benchmarks/local_scan_bench

#include "bench_stats.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "filesystem/local_folder_scan.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The literal 100000 in BM_scan_local_folder and the "100,000 files" in the summary header depend
// on these three constants and must change with them.
constexpr int top_folders = 100;
constexpr int sub_folders = 99;       // 100 + 100 * 99 = 10,000 folders
constexpr int files_per_folder = 10;  // 100,000 files
constexpr int repetitions = 7;

class bench_tree {
public:
    // Makes the tree level by level, since mkdir creates only the last part of a path: the root,
    // then each top folder, then its sub folders. The root itself holds no files.
    bench_tree() : root_(dir_.path().toStdString() + "/Sync") {
        ::mkdir(root_.c_str(), 0755);
        for (int t = 0; t < top_folders; ++t) {
            const std::string top = root_ + "/top " + std::to_string(t);
            fill(top);
            for (int s = 0; s < sub_folders; ++s) fill(top + "/sub " + std::to_string(s));
        }
    }
    const std::string& root() const { return root_; }

private:
    static void fill(const std::string& folder) {
        ::mkdir(folder.c_str(), 0755);
        for (int f = 0; f < files_per_folder; ++f) {
            // The temporary stream closes at the end of the statement, so each file is written out
            // and its descriptor freed before the next one opens.
            std::ofstream(folder + "/file " + std::to_string(f) + ".txt") << "content " << f;
        }
    }

    // Must stay declared before root_, whose initialiser reads its path. Its destructor removes
    // the whole tree.
    QTemporaryDir dir_;
    std::string root_;
};

// Builds the tree on the first call and shares it afterwards. Both benchmarks call it before their
// timed loop, so the building is not measured.
const bench_tree& tree() {
    static const bench_tree instance;
    return instance;
}

std::size_t count_files(const FolderInfo& folder) {
    std::size_t n = folder.files.size();
    for (const FolderInfo* sub : folder.folders) n += count_files(*sub);
    return n;
}

void BM_scan_local_folder(benchmark::State& state) {
    const std::string& root = tree().root();
    scan_local_folder_utf8(root);  // warm the caches
    for (auto _ : state) {
        // The timed body also covers the count and the destruction of `scanned`, not only the
        // scan.
        const auto scanned = scan_local_folder_utf8(root);
        if (!scanned || count_files(*scanned) != 100000u) state.SkipWithError("the scan missed files");
        benchmark::DoNotOptimize(scanned.get());
    }
}

// The output goes to the null device, so no time is spent here reading a pipe. True only when find
// started, ended and returned 0; the wait has no time limit.
bool run_find(const std::string& root) {
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    // The doubled backslashes reach find as \t and \n, which it expands itself; the arguments go
    // as a list, without a shell.
    find.start(QStringLiteral("find"), {QString::fromStdString(root), QStringLiteral("-printf"),
                                         QStringLiteral("%p\\t%s\\t%T@\\n")});
    return find.waitForFinished(-1) && find.exitCode() == 0;
}

void BM_find_reference(benchmark::State& state) {
    const std::string& root = tree().root();
    run_find(root);
    for (auto _ : state) {
        if (!run_find(root)) state.SkipWithError("find could not run");
    }
}

// One iteration per repetition makes every reported time a single scan, and the summary takes its
// min and median over those.
BENCHMARK(BM_scan_local_folder)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)
    ->ReportAggregatesOnly(false);
BENCHMARK(BM_find_reference)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)
    ->ReportAggregatesOnly(false);

// Keeps the time of every repetition for the summary.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows (mean, median, deviation) are left out, as they would count as extra
            // samples. The key is the bare function name, without the iteration and repetition
            // suffixes, which is what print_summary looks up.
            if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_summary() {
        std::vector<double>& scan = times_["BM_scan_local_folder"];
        std::vector<double>& find = times_["BM_find_reference"];
        // A command-line filter can leave one side without runs; there is then no ratio to print.
        if (scan.empty() || find.empty()) return;
        const auto [scan_min, scan_median] = min_median(scan);
        const auto [find_min, find_median] = min_median(find);
        std::printf("\n%-22s %10s %10s\n", "(ms, 100,000 files)", "min", "median");
        std::printf("%-22s %10.1f %10.1f\n", "scan_local_folder", scan_min, scan_median);
        std::printf("%-22s %10.1f %10.1f\n", "find -printf", find_min, find_median);
        // Below 1 the scan is faster: 200 ms against 400 ms prints 0.50.
        std::printf("%-22s %10.2f %10.2f\n", "ratio (scan / find)", scan_min / find_min, scan_median / find_median);
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // A scan that meets an unreadable entry logs it; the runs write the log to a file.
    QTemporaryDir log_dir;
    logger::instance()->set_log_file(log_dir.filePath("log.txt").toStdString());
    benchmark::Initialize(&argc, argv);
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    // Comes before log_dir goes out of scope, so the log file is closed before its folder is
    // removed.
    logger::destroy_instance();
    return 0;
}
