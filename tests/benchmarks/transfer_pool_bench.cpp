// First uploads through the event manager's transfer pool against the platform emulator, with
// 1, 4 and 8 threads, side by side with curl sending the same bytes to the emulator with the
// same parallelism (one PUT of each file's content into a file made beforehand).
//
//     transfer_pool_bench [small files] [large files] [large MiB] [repetitions]
//
// Defaults: 10,000 files of 1-100 KiB, 10 files of 100 MiB, 3 repetitions. Files live in a
// temporary folder that is removed at the end.

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "api/support/oauth_support.h"
#include "benchmarks/bench_stats.h"
#include "benchmarks/bench_support.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "engine/engine_seams.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>


namespace {

using clock_type = std::chrono::steady_clock;

// The bytes total is what report() turns into MiB and MiB/s, so it must stay the sum of the sizes
// of the files in paths.
struct file_set {
    std::vector<std::string> paths;
    std::uint64_t bytes = 0;
};

// Sizes and contents follow from the index and the seed, so two calls with the same arguments ask
// for the same files. The folder is created first because an ofstream does not make missing
// directories.
file_set make_files(const std::string& folder, int count, std::size_t min_size, std::size_t max_size, unsigned seed) {
    file_set set;
    QDir().mkpath(QString::fromStdString(folder));
    for (int i = 0; i < count; ++i) {
        // Spreads sizes over min_size to max_size inclusive. With 1024, 102400 and seed 11, file 0
        // gets 1024 + 11 = 1035 bytes and file 1 gets 1024 + 7930 = 8954. Equal limits skip the
        // modulo and give exactly min_size.
        const std::size_t size = min_size + (max_size > min_size ? (i * 7919u + seed) % (max_size - min_size + 1) : 0);
        const std::string path = folder + "/f" + std::to_string(i) + ".bin";
        // Written in pieces of at most 1 MiB, so that the peak memory is the transfers' own.
        std::ofstream out(path, std::ios::binary);
        for (std::size_t written = 0; written < size;) {
            const std::size_t piece = std::min<std::size_t>(size - written, 1 << 20);
            // The seed moves with both file index and offset, so the pieces of a large file are
            // not all asked for with one seed.
            out << kestro_test::pseudo_random_bytes(piece, seed + static_cast<unsigned>(i * 131 + written));
            written += piece;
        }
        set.paths.push_back(path);
        set.bytes += size;
    }
    return set;
}

// One run of the pool: a fresh platform folder, a task rooted at the files' folder.
double run_pool(apifunctions& client, std::int64_t root, const std::string& folder, const file_set& files,
                int threads, int round) {
    // Thread count and round are part of the name, as in "small_pool4_0", so runs under the same
    // root do not collide.
    const auto made = client.create_folder(QDir(QString::fromStdString(folder)).dirName().toStdString() + "_pool" +
                                               std::to_string(threads) + "_" + std::to_string(round),
                                           root, false, nullptr, true);
    // Drops the manager and registry left by the previous run before the new task 1 is registered
    // and a pool of another size is created.
    EventManager::destroy_instance();
    folder_tree_registry::destroy_instance();
    // Both sides of the task point at the folder just created. The registry takes ownership of the
    // two objects through the unique_ptrs, so they must not be deleted here.
    auto* local = new FolderInfo;
    local->id = made.first->id;
    auto* remote = new FolderInfo;
    remote->id = made.first->id;
    folder_tree_registry::instance()->add(1, folder, std::unique_ptr<FolderInfo>(local),
                                          std::unique_ptr<FolderInfo>(remote));
    EventManager* manager = EventManager::instance();
    manager->createTransferPool(threads);
    // Folder creation and pool set-up stay outside the measured time; building and queueing the
    // events is inside it.
    const auto start = clock_type::now();
    for (const std::string& path : files.paths) {
        QSharedPointer<LocalEventEntity> event(new LocalEventEntity);
        // Must match the id given to the registry above.
        event->setTaskId(1);
        event->setPath(path);
        event->setParentId(static_cast<std::int32_t>(made.first->id));
        event->isFile = true;
        manager->queueUpload(event);
    }
    api_test::pump_while_not(
        [&] {
            // Both conditions are needed: the queue can be empty while the last uploads are still
            // running, and nothing may be running while entries still wait in the queue.
            return manager->runningUploadCount() == 0 && manager->uploadQueueCopy().isEmpty();
        },
        24 * 3600 * 1000);
    return bench::seconds_since(start);
}

// curl PUTs every file's bytes into a file made beforehand, `threads` at a time.
double run_curl(apifunctions& client, const kestro_test::Emulator& emulator, std::int64_t root, const file_set& files,
                int threads, int round, const std::string& work, const std::string& label) {
    // The label keeps small and large runs apart under the same root, as the folder's own name
    // does for the pool.
    const auto made = client.create_folder(label + "_curl" + std::to_string(threads) + "_" + std::to_string(round), root,
                                           false, nullptr, true);
    const std::string config = work + "/curl.cfg";
    std::ofstream out(config);
    // A header applies to all the transfers of the config file, since no "next" separates them.
    out << "header = \"Authorization: Bearer " << client.get_token() << "\"\n";
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        // The target files are created before the clock starts, so curl is timed for sending
        // content alone, whereas the pool's time covers a whole first upload.
        const auto file = client.create_empty_file("c" + std::to_string(i), made.first->id, "");
        // curl pairs these options by position: the nth url goes with the nth upload-file and the
        // nth output. Each file must therefore add all three, in step. An upload-file sent to an
        // HTTP address becomes a PUT.
        out << "url = \"" << emulator.base_url() << "/api/file/" << file.first->id << "/upload\"\n";
        out << "upload-file = \"" << files.paths[i] << "\"\n";
        out << "output = \"/dev/null\"\n";
    }
    // Flushes the buffered lines to disk; curl, a separate process, would otherwise read a
    // truncated list.
    out.close();
    const auto start = clock_type::now();
    QProcess curl;
    // One process handles the whole list, so its start-up and the parsing of the config are
    // counted once per run. Passing the list with -K also keeps thousands of paths off the command
    // line.
    curl.start("curl", {"-s", "--parallel", "--parallel-max", QString::number(threads), "-K",
                        QString::fromStdString(config)});
    curl.waitForFinished(-1);
    return bench::seconds_since(start);
}

// The kernel keeps a high-water mark that never falls, in KiB on Linux. For RUSAGE_CHILDREN it is
// the largest single child that has been waited for, not a sum.
long peak_rss_kib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Rates use the median time: 1000 MiB with a median of 5 s gives 200 MiB/s. If curl's median is 4
// s, the ratio is 1.25; above 1 the pool is slower.
void report(const char* label, int threads, const file_set& files, const std::vector<double>& ours,
            const std::vector<double>& curl) {
    const auto [our_min, our_median] = min_median(ours);
    const auto [curl_min, curl_median] = min_median(curl);
    const double mib = static_cast<double>(files.bytes) / (1024.0 * 1024.0);
    std::printf("%-6s threads=%d files=%zu MiB=%.1f  pool min %.2f s median %.2f s (%.1f MiB/s)  "
                "curl min %.2f s median %.2f s (%.1f MiB/s)  ratio pool/curl (median) %.2f\n",
                label, threads, files.paths.size(), mib, our_min, our_median, mib / our_median, curl_min, curl_median,
                mib / curl_median, our_median / curl_median);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    QApplication app(argc, argv);
    const int small_count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int large_count = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::size_t large_mib = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 100;
    const int repetitions = argc > 4 ? std::atoi(argv[4]) : 3;

    translations::instance()->load();
    kestro_test::EmulatorOptions options;
    kestro_test::Emulator emulator(options);
    apifunctions client = api_test::signed_in_client(emulator);
    const std::int64_t root = client.get_account_infos().first->roots.at(0);
    configurationmanager* holder = configurationmanager::instance();
    // Stores the emulator's port and the token of the signed-in client, so that apimanager,
    // connected from this configuration below, uses the session that run_pool and run_curl create
    // their folders with.
    holder->set_login_settings("127.0.0.1", emulator.port(), false, "", "alice", client.get_token(), "", false, "",
                               proxyconfig(), false, true);
    holder->save();
    apimanager::instance()->connect_from_config(holder, false);
    install_engine_seams();
    // Set before the runs so that log output does not weigh on the pool's times.
    logger::instance()->set_level(loglevel::none);

    const std::string work = kestro_test::make_temp_dir("pool_bench");
    const file_set small = make_files(work + "/small", small_count, 1024, 100 * 1024, 11);
    // The shift turns MiB into bytes, 100 becoming 104,857,600, and equal limits make all the
    // large files the same size.
    const file_set large = make_files(work + "/large", large_count, large_mib << 20, large_mib << 20, 23);
    // Taken after the files are written, as the baseline for the peak printed at the end. Since
    // the mark cannot fall, growth beyond it happened during the runs.
    const long idle_rss = peak_rss_kib(RUSAGE_SELF);

    // The tuples hold references to the two sets, so the path lists are not copied.
    for (const auto& [label, files, folder] :
         {std::tuple<const char*, const file_set&, std::string>{"small", small, work + "/small"},
          std::tuple<const char*, const file_set&, std::string>{"large", large, work + "/large"}}) {
        for (int threads : {1, 4, 8}) {
            std::vector<double> ours, curl;
            for (int round = 0; round < repetitions; ++round) {
                // Pool and curl alternate within a round, so a machine that slows down or speeds
                // up over time affects both series alike.
                ours.push_back(run_pool(client, root, folder, files, threads, round));
                curl.push_back(run_curl(client, emulator, root, files, threads, round, work, label));
            }
            report(label, threads, files, ours, curl);
        }
    }
    std::printf("peak RSS: benchmark process %ld KiB (%ld KiB after writing the files, before any upload); "
                "curl %ld KiB\n",
                peak_rss_kib(RUSAGE_SELF), idle_rss, peak_rss_kib(RUSAGE_CHILDREN));
    // The manager goes before the folder whose files it was given to upload.
    EventManager::destroy_instance();
    QDir(QString::fromStdString(work)).removeRecursively();
    kestro_test::remove_sandbox();
    return 0;
}
