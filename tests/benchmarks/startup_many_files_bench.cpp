// Start-up of a device whose synchronised folder holds many unchanged files, against `find`
// listing the same tree with each file's size and time.
//
// Set-up (not timed): the platform emulator holds `count` files (1 KiB, 100 to a folder) in the
// account's folder, and one device, configured by the setup tool, synchronises them all, then
// stops. With the set-up "match" the same files are put in the device's folder first, and its
// first synchronisation finds them there (what a user who copied the files in before does);
// with "download" it downloads them one by one, which takes most of an hour at 100,000 files;
// with "upload" the files (each of its own content) are only in the device's folder and its
// first synchronisation sends them, so that the starts measured are those after its own uploads.
// Each run then starts the program and takes the time until it is idle: its steady phase waits
// on the platform's event stream (the first waiting request of the stream in the emulator's
// request log), nothing else was asked after it for two seconds, and its CPU went quiet (no
// 100 ms, for two seconds, in which it used more than a tenth of a core): the time is the later
// of the request that began the wait and the end of its last busy 100 ms. The device talks HTTPS
// to the emulator (tls_trust.h; KESTRO_BENCH_PLAIN_HTTP=1 for plain HTTP).
//
// After each start the idle device is left running for `idle seconds` and its CPU time over that
// window is taken (the scheduler's exact count of every thread, and the 10 ms ticks of
// /proc/<pid>/stat beside it), with the threads that woke meanwhile; beside it, two Syncthing
// instances on loopback at their defaults (syncthing_pair.h) start with the same files in both
// folders, and once they are idle their workers' CPU over windows of the same length is taken.
// The device's figures are of all its processes. The programs' outside hosts lead to a closed
// loopback port. Without Syncthing (syncthing_setup.sh installs it) that column is left out; 0
// idle seconds leaves the idle figures out. With KESTRO_BENCH_TRACE set, each request of each
// start is printed with the time it was seen.
//
//   startup_many_files_bench [repetitions] [file count] [idle seconds] [set-up]   (3 100000 180 match)
//   set-up: match, download or upload

#include "api/apifunctions.h"
#include "api/model/folderinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"
#include "core/logger.h"
#include "reliability/client_process.h"
#include "support/emulator_fixture.h"
#include "support/sandbox.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "syncthing_pair.h"
#include "tls_trust.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr int files_per_folder = 100;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "startup_many_files_bench: %s\n", what.c_str());
    std::exit(1);
}

struct thread_record {
    std::string name;
    long switches = 0;
    double run_seconds = 0;
};

// Context switches (voluntary and not) and CPU time of each thread of a process, by thread id.
std::map<long, thread_record> thread_switches(long pid) {
    std::map<long, thread_record> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        thread_record record;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) record.name = line.substr(line.find_first_not_of(" \t", 5));
            for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
                if (line.rfind(key, 0) == 0) record.switches += std::stol(line.substr(std::strlen(key)));
        }
        std::ifstream schedstat(entry.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) record.run_seconds = nanoseconds / 1e9;
        threads[std::stol(entry.path().filename().string())] = record;
    }
    return threads;
}

// CPU seconds over one window, both ways.
struct cpu_used {
    double run = 0;    // scheduler's count, exact
    double ticks = 0;  // user + system, whole ticks
};

// Of the process and every process below it (`syncthing serve` runs a monitor and a worker).
cpu_used tree_cpu(long pid) {
    cpu_used total;
    for (const long id : bench::process_tree(pid)) {
        total.run += bench::process_run_seconds(id);
        total.ticks += bench::process_cpu_seconds(id);
    }
    return total;
}

cpu_used cpu_between(long pid, const std::function<void()>& window) {
    const cpu_used before = tree_cpu(pid);
    window();
    const cpu_used after = tree_cpu(pid);
    return {after.run - before.run, after.ticks - before.ticks};
}

// The threads that woke between the two readings, most wake-ups first.
void print_thread_wakeups(const std::map<long, thread_record>& before, const std::map<long, thread_record>& after) {
    std::vector<std::tuple<long, double, std::string>> woke;
    for (const auto& [tid, record] : after) {
        const auto earlier = before.find(tid);
        const bool known = earlier != before.end();
        const long switches = record.switches - (known ? earlier->second.switches : 0);
        const double cpu = record.run_seconds - (known ? earlier->second.run_seconds : 0);
        if (switches > 0) woke.emplace_back(switches, cpu, record.name + " (" + std::to_string(tid) + ")");
    }
    std::sort(woke.rbegin(), woke.rend());
    for (const auto& [switches, cpu, name] : woke)
        std::printf("    %6ld wake-ups  %8.1f us  %s\n", switches, cpu * 1e6, name.c_str());
}

int files_below(const std::string& folder) {
    int count = 0;
    QDirIterator it(QString::fromStdString(folder), {"file-*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

enum class set_up { match, download, upload };

class bench_run {
public:
    bench_run(int repetitions, int count, int idle_seconds, set_up how)
        : repetitions_(repetitions), count_(count), idle_seconds_(idle_seconds),
          emulator_(api_test::emulator_options(tls_)), device_(kestro_test::make_temp_dir("device")) {
        const bool matched = how == set_up::match;
        if (tls_) {
            const bench::tls_trust trust(emulator_.ca_file(), device_.folder());
            if (!trust.error().empty()) fail(trust.error() + "; KESTRO_BENCH_PLAIN_HTTP=1 runs without TLS");
            trust.apply(device_);
        }
        apifunctions client = api_test::signed_in_client(emulator_, "alice");
        const auto account = client.get_account_infos();
        if (!account.first) fail("no account");
        const auto folder = client.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
        if (!folder.first) fail("no folder");
        if (how != set_up::upload) {
            const auto made = emulator_.control(
                "POST", "tree",
                R"({"owner":"alice","parent":)" + std::to_string(folder.first->id) + R"(,"fanout":[)" +
                    std::to_string((count_ + files_per_folder - 1) / files_per_folder) + R"(],"files":)" +
                    std::to_string(files_per_folder) + R"(,"content":")" + std::string(1024, 'k') + R"("})");
            if (made.status != 201) fail("tree: " + made.body);
        }
        const std::string error = device_.configure(emulator_.port(), "alice", "secret", tls_);
        if (!error.empty()) fail("setup tool: " + error);
        const int folders = (count_ + files_per_folder - 1) / files_per_folder;
        const int expected = files_per_folder * folders;
        if (how != set_up::download) write_local_copies(folders, how == set_up::upload);
        int seq = 0;
        requests_since(seq);
        const auto start = std::chrono::steady_clock::now();
        device_.start();
        for (;;) {
            if (!device_.running()) fail("the device ended during its first synchronisation");
            if (files_below(device_.sync_root()) >= expected) break;
            if (bench::seconds_since(start) > 4 * 3600) fail("no first synchronisation within 4 hours");
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const int downloads = wait_quiet(seq);
        std::printf("set-up: first synchronisation of %d files (%s) took %.0f s, %d downloads\n", expected,
                    matched ? "local copies matched" : how == set_up::upload ? "uploaded" : "downloaded",
                    bench::seconds_since(start), downloads);
        if (!device_.stop()) fail("the device did not end cleanly");
        count_ = expected;
    }

    void run() {
        std::vector<double> ours, find;
        std::vector<cpu_used> ours_idle;
        const std::string load_before = bench::load_averages();
        for (int r = 0; r < repetitions_; ++r) {
            ours.push_back(start_to_idle());
            if (idle_seconds_ > 0) ours_idle.push_back(idle_cpu(device_.pid(), true));
            if (!device_.stop()) fail("the device did not end cleanly");
            find.push_back(find_run());
            std::printf("  run %d: kestrova-derav %.2f s (requests idle at %.2f s, CPU quiet at %.2f s), find %.3f s",
                        r + 1, ours.back(), last_requests_idle_, last_cpu_quiet_, find.back());
            if (idle_seconds_ > 0)
                std::printf(", idle cpu %.4f s (ticks %.2f s) over %d s", ours_idle.back().run,
                            ours_idle.back().ticks, idle_seconds_);
            std::printf(" (load %s)\n", bench::load_averages().c_str());
            std::fflush(stdout);
        }
        const auto [ours_min, ours_median] = min_median(ours);
        const auto [find_min, find_median] = min_median(find);
        std::printf("start-up to idle with %d unchanged files (%d runs; load before %s, after %s)\n", count_,
                    repetitions_, load_before.c_str(), bench::load_averages().c_str());
        std::printf("  %-40s min %7.3f s  median %7.3f s\n", "kestrova-derav", ours_min, ours_median);
        std::printf("  %-40s min %7.3f s  median %7.3f s\n", "find, with each size and time", find_min, find_median);
        std::printf("  ratio of medians %.2f\n", ours_median / find_median);
        if (idle_seconds_ > 0) print_idle(ours_idle);
    }

private:
    // CPU of a process over one idle window; with `by_thread`, the threads that woke during it
    // are listed with their wake-ups.
    cpu_used idle_cpu(long pid, bool by_thread = false) const {
        std::printf("  idle window of %d s for process %ld\n", idle_seconds_, pid);
        std::fflush(stdout);
        const auto switches_before = thread_switches(pid);
        const cpu_used used =
            cpu_between(pid, [this] { std::this_thread::sleep_for(std::chrono::seconds(idle_seconds_)); });
        if (by_thread) print_thread_wakeups(switches_before, thread_switches(pid));
        return used;
    }

    static void print_cpu(const char* who, const std::vector<cpu_used>& used) {
        std::vector<double> run, ticks;
        for (const cpu_used& each : used) {
            run.push_back(each.run);
            ticks.push_back(each.ticks);
        }
        const auto [run_min, run_median] = min_median(run);
        const auto [ticks_min, ticks_median] = min_median(ticks);
        std::printf("  %-30s min %8.4f s  median %8.4f s   (in ticks: %.2f / %.2f s)\n", who, run_min, run_median,
                    ticks_min, ticks_median);
    }

    static double median_run(const std::vector<cpu_used>& used) {
        std::vector<double> run;
        for (const cpu_used& each : used) run.push_back(each.run);
        return min_median(run).second;
    }

    void print_idle(const std::vector<cpu_used>& ours) {
        std::printf("idle CPU over %d s with %d synchronised files (load %s)\n", idle_seconds_, count_,
                    bench::load_averages().c_str());
        print_cpu("kestrova-derav", ours);
        if (!bench::syncthing_pair::available()) {
            std::printf("  syncthing is not installed: its column is left out (syncthing_setup.sh)\n");
            return;
        }
        const std::string dir = kestro_test::make_temp_dir("syncthing");
        bench::syncthing_pair pair(dir);
        if (!pair.error().empty()) fail(pair.error());
        // The same files in both folders before either starts: each finds them at its first
        // scan and sees the other holds them too.
        for (int i = 0; i < 2; ++i) {
            QProcess copy;
            copy.start("cp", {"-a", QString::fromStdString(device_.sync_root()) + "/.",
                              QString::fromStdString(pair.folder(i))});
            if (!copy.waitForFinished(-1) || copy.exitCode() != 0) fail("cp failed");
        }
        const auto start = std::chrono::steady_clock::now();
        pair.start();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        while (!pair.connected() || !pair.idle(0) || !pair.idle(1)) {
            if (!pair.error().empty()) fail(pair.error());
            if (bench::seconds_since(start) > 3600) fail("syncthing not idle within an hour");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const std::string differences = pair.settings_differences(0);
        std::printf("  syncthing's folder settings other than its defaults: %s\n",
                    differences.empty() ? "none" : differences.c_str());
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::vector<cpu_used> first, second;
        for (int r = 0; r < repetitions_; ++r) {
            cpu_used of_second;
            first.push_back(cpu_between(pair.worker_pid(0), [&] { of_second = idle_cpu(pair.worker_pid(1)); }));
            second.push_back(of_second);
            std::printf("  run %d: syncthing idle cpu %.4f s and %.4f s (ticks %.2f and %.2f s; load %s)\n", r + 1,
                        first.back().run, second.back().run, first.back().ticks, second.back().ticks,
                        bench::load_averages().c_str());
            std::fflush(stdout);
        }
        print_cpu("syncthing, worker 1", first);
        print_cpu("syncthing, worker 2", second);
        std::printf("  ratio of medians kestrova-derav / syncthing worker 1 %.2f, worker 2 %.2f\n",
                    median_run(ours) / std::max(median_run(first), 1e-6),
                    median_run(ours) / std::max(median_run(second), 1e-6));
    }

    // The requests logged after `seq`, and the last sequence number seen.
    QJsonArray requests_since(int& seq) {
        const auto reply = emulator_.control("GET", "requests?since=" + std::to_string(seq));
        const QJsonArray list =
            QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object()["requests"].toArray();
        for (const auto& entry : list) seq = std::max(seq, entry.toObject()["seq"].toInt());
        return list;
    }

    static bool event_wait(const QJsonObject& request) {
        const QString target = request["target"].toString();
        return request["method"].toString() == "GET" && target.startsWith("/api/sync/event/") &&
               !target.endsWith("/non-blocking");
    }

    // Until the event stream waits and only its waiting requests came for five seconds; the
    // downloads asked meanwhile.
    int wait_quiet(int& seq) {
        bool waiting = false;
        int downloads = 0;
        auto quiet_since = std::chrono::steady_clock::now();
        while (!waiting || bench::seconds_since(quiet_since) < 5) {
            if (!device_.running()) fail("the device ended during its first synchronisation");
            for (const auto& entry : requests_since(seq)) {
                const QJsonObject request = entry.toObject();
                if (event_wait(request)) {
                    waiting = true;
                    continue;
                }
                quiet_since = std::chrono::steady_clock::now();
                if (request["target"].toString().contains("/download")) ++downloads;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return downloads;
    }

    // The platform's files, put in the synchronised folder before the first synchronisation:
    // same names, same content; or, `each_its_own`, files of 1 KiB each of a content of its own.
    void write_local_copies(int folders, bool each_its_own) const {
        for (int n = 0; n < folders; ++n) {
            const QString folder = QString::fromStdString(device_.sync_root()) + "/F1-" + QString::number(n);
            if (!QDir().mkpath(folder)) fail("cannot make " + folder.toStdString());
            for (int m = 0; m < files_per_folder; ++m) {
                QByteArray content(1024, 'k');
                if (each_its_own) content.replace(0, 24, QByteArray::number(n).append('/').append(QByteArray::number(m)).leftJustified(24, '.'));
                QFile file(folder + "/file-" + QString::number(m) + ".txt");
                if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                    fail("cannot write " + file.fileName().toStdString());
            }
        }
    }

    // The seconds from the start until the device is idle (the later of its requests and its CPU
    // going quiet); both are printed.
    double start_to_idle() {
        int seq = 0;
        requests_since(seq);
        const auto start = std::chrono::steady_clock::now();
        device_.start();
        const long pid = device_.pid();
        double waiting_at = -1;
        auto last_other = start;
        // CPU going quiet: the end of the last 100 ms in which the device used more than a
        // tenth of a core.
        double busy_until = 0, slice_start = 0;
        cpu_used slice_cpu = tree_cpu(pid);
        for (;;) {
            if (!device_.running()) fail("the device ended during its start");
            const double now = bench::seconds_since(start);
            for (const auto& entry : requests_since(seq)) {
                if (trace_)
                    std::printf("    %7.3f s  %s %s\n", now, qPrintable(entry.toObject()["method"].toString()),
                                qPrintable(entry.toObject()["target"].toString()));
                if (event_wait(entry.toObject())) {
                    if (waiting_at < 0) waiting_at = now;
                } else {
                    last_other = std::chrono::steady_clock::now();
                    if (waiting_at >= 0) waiting_at = -1;  // still at work after all
                }
            }
            if (now - slice_start >= 0.1) {
                const cpu_used cpu = tree_cpu(pid);
                // A thread that ended takes its scheduler time with it; its ticks stay.
                const double used = std::max(cpu.run - slice_cpu.run, cpu.ticks - slice_cpu.ticks);
                if (used > 0.1 * (now - slice_start)) busy_until = now;
                slice_start = now;
                slice_cpu = cpu;
            }
            if (waiting_at >= 0 && bench::seconds_since(last_other) > 2 && now - busy_until > 2) break;
            if (now > 3600) fail("not idle within an hour of its start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        last_requests_idle_ = waiting_at;
        last_cpu_quiet_ = busy_until;
        return std::max(waiting_at, busy_until);
    }

    double find_run() {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        const auto start = std::chrono::steady_clock::now();
        find.start("find", {QString::fromStdString(device_.sync_root()), "-printf", "%s %T@ %p\\n"});
        if (!find.waitForFinished(-1) || find.exitCode() != 0) fail("find failed");
        return bench::seconds_since(start);
    }

    int repetitions_;
    int count_;
    int idle_seconds_;
    // Each request of a start, with the time it was seen (KESTRO_BENCH_TRACE set).
    const bool trace_ = qEnvironmentVariableIsSet("KESTRO_BENCH_TRACE");
    const bool tls_ = !bench::plain_http_asked();
    double last_requests_idle_ = 0, last_cpu_quiet_ = 0;
    kestro_test::Emulator emulator_;
    reliability::client_process device_;
};

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
        const int idle_seconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 180;
        const std::string asked = argc > 4 ? argv[4] : "match";
        if (asked != "match" && asked != "download" && asked != "upload") fail("set-up: match, download or upload, not " + asked);
        const set_up how = asked == "download" ? set_up::download : asked == "upload" ? set_up::upload : set_up::match;
        logger::instance()->set_level(loglevel::none);
        bench::point_outside_hosts_at_closed_port();
        // The set-up's platform client talks HTTPS from this process.
        api_test::trust_test_certificates();
        std::printf("load average at start: %s\n", bench::load_averages().c_str());
        bench_run(repetitions, count, idle_seconds, how).run();
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
