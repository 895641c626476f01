// Remote file-creation events applied by the remote pipeline (the intake, the remote batch
// thread with its handlers, and the downloads on the transfer pool) against the platform
// emulator, side by side with curl downloading the same files one by one.
//
//     remote_events_bench [files] [repetitions] [transfer threads]
//
// Defaults: 10,000 small files, 3 repetitions, 4 transfer threads. The files are seeded on the
// emulator at once; each run hands the events for them to the event manager as the listener
// would and waits until every file is on disk.

#include "api/apimanager.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "api/support/oauth_support.h"
#include "benchmarks/bench_stats.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/engine_seams.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/sync_state_flags.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>


namespace {

using clock_type = std::chrono::steady_clock;

// Counts the entries directly in the folder and nothing below it. A folder that does not exist
// gives an empty list, so the result is 0.
int files_in(const std::string& folder) {
    return static_cast<int>(QDir(QString::fromStdString(folder)).entryList(QDir::Files).size());
}

// Rebuilds everything a round depends on, feeds it one creation event per file and returns the
// seconds from handing over the events until the folder holds as many files as there are events.
// Task 1, the folder tree and the event manager are all set up anew, so no round starts from what
// the previous one left.
double run_pipeline(std::int64_t folder_id, const std::vector<std::int64_t>& files, const std::string& work, int round,
                    int threads) {
    EventManager::destroy_instance();
    folder_tree_registry::destroy_instance();
    TaskManager::instance()->removeTask(1);
    // Each round needs an empty folder of its own: files left by an earlier round would satisfy
    // the count below at once.
    const std::string root = work + "/pipeline" + std::to_string(round);
    QDir().mkpath(QString::fromStdString(root));
    // The same folder is entered twice, first with the local flag true and then false. The node
    // stays owned by this loop, which deletes it after each call.
    for (bool local : {true, false}) {
        auto* node = new FolderInfo;
        node->id = folder_id;
        node->name = "bench";
        node->sync_type = 7;
        databasemanager::instance()->addFolder(node, 1, local, true, false);
        delete node;
    }
    // Two separate objects are needed because each is handed to its own unique_ptr in the registry
    // call below; after that call this function must not delete them.
    auto* local = new FolderInfo;
    local->id = folder_id;
    local->sync_type = 7;
    auto* remote = new FolderInfo;
    remote->id = folder_id;
    remote->sync_type = 7;
    folder_tree_registry::instance()->add(1, root, std::unique_ptr<FolderInfo>(local), std::unique_ptr<FolderInfo>(remote));
    auto task = std::make_unique<TaskInfo>();
    task->task_id = 1;
    task->local_path = root;
    task->remote_root_id = folder_id;
    // The move leaves `task` null, so the calls after it address the task by its id, 1.
    TaskManager::instance()->addTask(std::move(task));
    TaskManager::instance()->setTaskReady(1, true);
    TaskManager::instance()->setAlreadySynced(true, 1);
    const int all = 7;
    enable_sync_bits(1, folder_id, &all);

    QList<RemoteEventEntity*> events;
    // Keeps event ids apart between rounds: round 0 counts up from 1,000,000,001 and round 1 from
    // 2,000,000,001. Ranges would meet only with a billion files or more.
    std::int64_t number = 1'000'000'000LL * (round + 1);
    for (std::int64_t file : files) {
        auto* event = new RemoteEventEntity;
        event->setType(3);
        event->eventId = ++number;
        event->targetId = file;
        event->parentId = folder_id;
        events.append(event);
    }
    EventManager* manager = EventManager::instance();
    manager->setSyncPhase(3);
    manager->createTransferPool(threads);
    // The phase and the transfer pool are set before the clock starts, so creating the pool is not
    // timed, while handing over the events is.
    const auto start = clock_type::now();
    manager->addRemoteEvents(events, true);
    // The events belong to this function and are freed here, inside the timed part. The list still
    // holds the old pointers, so it must not be read after this.
    qDeleteAll(events);
    // Only the remote batch thread: the listener has nothing to bring here.
    manager->startRemotePipeline(0);
    const int expected = static_cast<int>(files.size());
    // Listing thousands of entries every pump would load the thread the event manager's slots
    // run on: the folder is counted every 50 ms.
    auto next_count = clock_type::now();
    api_test::pump_while_not(
        [&] {
            if (clock_type::now() < next_count) return false;
            // Set before the listing, so the 50 ms run from the start of a count. The measured
            // time can therefore be late by about one such interval.
            next_count = clock_type::now() + std::chrono::milliseconds(50);
            return files_in(root) >= expected;
        },
        24 * 3600 * 1000);
    // Read before the event manager is destroyed, which keeps the teardown out of the result.
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    EventManager::destroy_instance();
    return seconds;
}

// Writes one curl config with the authorization header and a url and output pair per file, then
// times a single curl process that works through it. Process start is part of the time, writing
// the config is not.
double run_curl(const kestro_test::Emulator& emulator, apifunctions& client, const std::vector<std::int64_t>& files,
                const std::string& work, int round) {
    const std::string folder = work + "/curl" + std::to_string(round);
    QDir().mkpath(QString::fromStdString(folder));
    const std::string config = work + "/curl.cfg";
    std::ofstream out(config);
    out << "header = \"Authorization: Bearer " << client.get_token() << "\"\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // curl matches urls and outputs in the order they appear, so each output line has to
        // follow its url. The local name comes from the position in the list, not from the file
        // id.
        out << "url = \"" << emulator.base_url() << "/api/file/" << files[i] << "/download\"\n";
        out << "output = \"" << folder << "/f" << i << ".txt\"\n";
    }
    // Flushes the config to disk. The stream is still in scope when curl starts, so without this
    // curl could read a cut-off file.
    out.close();
    const auto start = clock_type::now();
    QProcess curl;
    curl.start("curl", {"-s", "-K", QString::fromStdString(config)});
    // -1 removes the 30 second default limit of QProcess, which a long list of downloads could
    // exceed.
    curl.waitForFinished(-1);
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;

    translations::instance()->load();
    kestro_test::Emulator emulator;
    apifunctions client = api_test::signed_in_client(emulator);
    const std::int64_t root = client.get_account_infos().first->roots.at(0);
    configurationmanager* holder = configurationmanager::instance();
    // The pipeline signs in with the token the client already holds, so both sides of the
    // comparison act for the same account. The settings must be filled in before they are saved
    // and used to connect.
    holder->set_login_settings("127.0.0.1", emulator.port(), false, "", "alice", client.get_token(), "", false, "",
                               proxyconfig(), false, true);
    holder->save();
    apimanager::instance()->connect_from_config(holder, false);
    apimanager::instance()->set_has_tasks(true);
    install_engine_seams();
    logger::instance()->set_level(loglevel::none);

    // With root 5 and the default count the body reads
    // {"owner":"alice","parent":5,"fanout":[1],"files":10000,"content":"a small file of the
    // benchmark"}.
    const auto seeded = emulator.control("POST", "tree",
                                         R"({"owner":"alice","parent":)" + std::to_string(root) +
                                             R"(,"fanout":[1],"files":)" + std::to_string(count) +
                                             R"(,"content":"a small file of the benchmark"})");
    if (seeded.status != 201) {
        std::fprintf(stderr, "seeding failed: %d %s\n", seeded.status, seeded.body.c_str());
        return 1;
    }
    const folder_tree_result listed = client.get_folder_tree(root, 1, 0);
    // The last folder listed under the root is taken as the seeded one. If the listing failed or
    // has no folders, id 0 is asked for next, and the count check below decides.
    const FolderInfo* folder = listed.tree && !listed.tree->folders.empty() ? listed.tree->folders.back() : nullptr;
    const folder_tree_result content = client.get_folder_tree(folder ? folder->id : 0, 1, 0);
    std::vector<std::int64_t> files;
    if (content.tree)
        for (const FileInfo* file : content.tree->files) files.push_back(file->id);
    // Also guards the use of content.tree in the loop below: a null tree leaves `files` empty,
    // which cannot match a count above zero.
    if (static_cast<int>(files.size()) != count) {
        std::fprintf(stderr, "expected %d files, listed %zu\n", count, files.size());
        return 1;
    }

    const std::string work = kestro_test::make_temp_dir("remote_events_bench");
    std::vector<double> ours, curl;
    // The two sides take turns within a round, so a machine that slows down during the benchmark
    // affects both.
    for (int round = 0; round < repetitions; ++round) {
        ours.push_back(run_pipeline(content.tree->id, files, work, round, threads));
        curl.push_back(run_curl(emulator, client, files, work, round));
    }
    const auto [our_min, our_median] = min_median(ours);
    const auto [curl_min, curl_median] = min_median(curl);
    // Rates come from the medians: 10,000 files in a median of 20 s print as 500 per second. A
    // ratio below 1 means the pipeline was faster than curl.
    std::printf("remote file-creation events=%d threads=%d  pipeline min %.2f s median %.2f s (%.0f events/s)  "
                "curl one by one min %.2f s median %.2f s (%.0f files/s)  ratio pipeline/curl (median) %.2f\n",
                count, threads, our_min, our_median, count / our_median, curl_min, curl_median, count / curl_median,
                our_median / curl_median);
    QDir(QString::fromStdString(work)).removeRecursively();
    kestro_test::remove_sandbox();
    return 0;
}
