// The local change pipeline, in one run, each measure repeated (min and median printed):
// 1. Latency from a local save to the moment its upload can start (the folder watcher, the
//    event manager's queue, the event filter and the creation handler), minus the fixed 2 s
//    settle delay, against a bare inotify loop noticing the same save.
// 2. CPU while 10,000 files are created in one burst (by a child process) until every record
//    reached the event manager, against a bare inotify loop reading the same burst.
// 3. CPU and wake-ups of this process over 60 s with nothing changing (watcher running, the log
//    writer's 200 ms timer stopped), against an idle `sleep 60` process over the same time.
// Usage: local_changes_bench [repeats (3)] [idle seconds (60)]
// Everything runs in a private temporary HOME; no platform is needed (files are created in the
// task's top folder, which the platform tree already holds).

#include "bench_stats.h"
#include "bench_support.h"

#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/engine_seams.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/folder_watcher.h"
#include "engine/local_event_process_thread.h"
#include "engine/watcher_registry.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/inotify.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::string private_home() {
    char pattern[] = "/tmp/kestro-bench-XXXXXX";
    const std::string home = mkdtemp(pattern);
    for (const char* sub : {"/data", "/config", "/runtime", "/tmp"}) QDir().mkpath(QString::fromStdString(home + sub));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    return home;
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void write_file(const std::string& path, const char* content) {
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

// A bare inotify loop on one folder: counts the events it reads until `expected` came.
struct bare_watcher {
    int fd = inotify_init1(IN_CLOEXEC);
    explicit bare_watcher(const std::string& folder) {
        inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~bare_watcher() { close(fd); }
    // Reads until `names` distinct creations were seen.
    void wait_for_creations(long names) {
        alignas(inotify_event) char buffer[16384];
        long seen = 0;
        while (seen < names) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_CREATE) ++seen;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
};

struct task_fixture {
    std::string root;
    explicit task_fixture(const std::string& home, int n) {
        root = home + "/sync" + std::to_string(n) + "/top";
        QDir().mkpath(QString::fromStdString(root));
        auto* local = new FolderInfo;
        local->id = 100;
        local->name = "top";
        local->sync_type = 7;
        auto* remote = new FolderInfo;
        remote->id = 100;
        remote->name = "top";
        remote->sync_type = 7;
        databasemanager::instance()->addFolder(local, 1, true, true, false);
        databasemanager::instance()->addFolder(remote, 1, false, true, false);
        folder_tree_registry::instance()->add(1, root, std::unique_ptr<FolderInfo>(local),
                                              std::unique_ptr<FolderInfo>(remote));
        EventManager::instance();
        watcher_registry::instance()->start_watcher(1, root);
    }
    ~task_fixture() {
        watcher_registry::destroy_instance();
        folder_tree_registry::destroy_instance();
        EventManager::destroy_instance();
        QDir(QString::fromStdString(root)).removeRecursively();
    }
};

// Seconds from a save to the moment the processed file is ready for its upload.
double pipeline_latency(const std::string& home, int n) {
    task_fixture task(home, n);
    LocalEventProcessThread thread;
    const auto start = clock_type::now();
    write_file(task.root + "/saved.txt", "content");
    for (;;) {
        const SharedLocalEvent next = EventManager::instance()->takeNextLocalEvent();
        if (!next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        thread.clearLists();
        thread.appendEvent(next);
        thread.start();
        thread.wait();
        if (thread.processedFileCount() == 1) return bench::seconds_since(start);
    }
}

double bare_latency(const std::string& home) {
    const std::string folder = home + "/bare";
    QDir().mkpath(QString::fromStdString(folder));
    bare_watcher bare(folder);
    const auto start = clock_type::now();
    write_file(folder + "/saved.txt", "content");
    bare.wait_for_creations(1);
    const double seconds = bench::seconds_since(start);
    QDir(QString::fromStdString(folder)).removeRecursively();
    return seconds;
}

void create_burst(const std::string& folder, int count) {
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < count; ++i) {
            const std::string path = folder + "/f" + std::to_string(i) + ".txt";
            FILE* f = std::fopen(path.c_str(), "w");
            if (f) {
                std::fputs("x", f);
                std::fclose(f);
            }
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

constexpr int burst = 10000;

// CPU seconds of this process while a burst is noticed, batched and handed to the queue.
double pipeline_burst_cpu(const std::string& home, int n) {
    task_fixture task(home, n);
    const double before = cpu_seconds(RUSAGE_SELF);
    create_burst(task.root, burst);
    while (EventManager::instance()->localEventQueueCopy().size() < burst)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return cpu_seconds(RUSAGE_SELF) - before;
}

double bare_burst_cpu(const std::string& home) {
    const std::string folder = home + "/bare";
    QDir().mkpath(QString::fromStdString(folder));
    bare_watcher bare(folder);
    const double before = cpu_seconds(RUSAGE_SELF);
    std::thread reader([&] { bare.wait_for_creations(burst); });
    create_burst(folder, burst);
    reader.join();
    const double used = cpu_seconds(RUSAGE_SELF) - before;
    QDir(QString::fromStdString(folder)).removeRecursively();
    return used;
}

struct idle_sample {
    double cpu = 0;
    long switches = 0;
    double sleep_cpu = 0;
    long sleep_switches = 0;
};

idle_sample idle(const std::string& home, int n, int seconds) {
    task_fixture task(home, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The log writer's own 200 ms timer would be counted too: it is stopped for the measure (it
    // comes back with the next line logged).
    logger::destroy_instance();
    idle_sample s;
    const pid_t child = fork();
    if (child == 0) {
        const std::string length = std::to_string(seconds);
        execlp("sleep", "sleep", length.c_str(), static_cast<char*>(nullptr));
        _exit(1);
    }
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const long switches_before = context_switches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    s.cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    // Our own sleeping main thread counts one switch; the watcher's are the rest.
    s.switches = context_switches() - switches_before;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    s.sleep_cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    s.sleep_switches = usage.ru_nvcsw + usage.ru_nivcsw;
    return s;
}

void print(const char* what, const std::vector<double>& ours, const std::vector<double>& reference,
           const char* unit, double scale) {
    const auto a = min_median(ours);
    const auto b = min_median(reference);
    std::printf("%-58s ours min %.3f median %.3f %s | reference min %.3f median %.3f %s | ratio (median) %.2f\n",
                what, a.first * scale, a.second * scale, unit, b.first * scale, b.second * scale, unit,
                b.second > 0 ? a.second / b.second : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string home = private_home();
    QCoreApplication app(argc, argv);
    install_engine_seams();
    int task_number = 0;

    std::vector<double> ours, reference;
    for (int i = 0; i < repeats; ++i) {
        ours.push_back(pipeline_latency(home, ++task_number) -
                       FolderWatcher::default_settle_delay_ms / 1000.0);
        reference.push_back(bare_latency(home));
    }
    print("save -> upload can start, beyond the 2 s settle delay", ours, reference, "ms", 1000);

    ours.clear();
    reference.clear();
    for (int i = 0; i < repeats; ++i) {
        ours.push_back(pipeline_burst_cpu(home, ++task_number));
        reference.push_back(bare_burst_cpu(home));
    }
    print("CPU for a burst of 10,000 created files", ours, reference, "s", 1);

    std::vector<double> idle_cpu, sleep_cpu, idle_switches, sleep_switches;
    for (int i = 0; i < repeats; ++i) {
        const idle_sample s = idle(home, ++task_number, idle_seconds);
        idle_cpu.push_back(s.cpu);
        sleep_cpu.push_back(s.sleep_cpu);
        idle_switches.push_back(static_cast<double>(s.switches));
        sleep_switches.push_back(static_cast<double>(s.sleep_switches));
    }
    print("idle CPU over the idle period (watcher running vs sleep)", idle_cpu, sleep_cpu, "ms", 1000);
    print("idle context switches over the idle period", idle_switches, sleep_switches, "", 1);

    databasemanager::destroy_instance();
    QDir(QString::fromStdString(home)).removeRecursively();
    return 0;
}
