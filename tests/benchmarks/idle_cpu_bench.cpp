// CPU of two devices of the program at rest, thread by thread, after a first synchronisation of
// many small files from one to the other through the platform emulator, and again after both
// restarted with the files already known. Also the CPU each device spent during the first
// synchronisation, per file.
//
// For each count: a folder of files (1-100 KiB, 100 to a subfolder) is moved into device A's
// synchronised folder; once every file is on device B the devices are left alone for a short
// settle (5 s), then the scheduler's time of every thread of both (/proc/<pid>/task/*/schedstat,
// nanoseconds) is read at the start and the end of the idle window. The busiest threads are
// printed by name. After the restart, the CPU of the first `idle seconds` from the start is
// printed too: the catch-up with what happened while the devices were off, beside the idle that
// follows. The devices talk HTTPS to the emulator (tls_trust.h; KESTRO_BENCH_PLAIN_HTTP=1 for
// plain HTTP).
//
// KESTRO_BENCH_PERF=<folder> also records `perf record -g` of each device during the first
// synchronisation (sync-1000-a.data, sync-1000-b.data for 1,000 files) and during each idle
// window (idle-after-sync-1000-a.data, idle-after-restart-1000-a.data, ...).
//
//   idle_cpu_bench [idle seconds] [file counts...]   (180 1000 10000)

#include "bench_support.h"
#include "core/digests.h"
#include "reliability/client_process.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "tls_trust.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int files_per_folder = 100;
// Short: a device tells the file manager again about every path it set 30 s after its last
// change, which the window must hold even when B ends well after A.
constexpr int settle_seconds = 5;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "idle_cpu_bench: %s\n", what.c_str());
    std::exit(1);
}

struct file_set {
    std::vector<std::string> relative;
    std::vector<std::uint64_t> sizes;
};

file_set stage_files(const std::string& folder, int count) {
    file_set set;
    std::mt19937_64 engine(20240501);
    std::uniform_int_distribution<std::uint64_t> size_of(1024, 100 * 1024);
    std::vector<char> bytes;
    for (int i = 0; i < count; ++i) {
        const std::string sub = "d-" + std::to_string(i / files_per_folder);
        const std::string relative = sub + "/f-" + std::to_string(i) + ".bin";
        QDir().mkpath(QString::fromStdString(folder + "/batch/" + sub));
        const std::uint64_t size = size_of(engine);
        bytes.resize(size);
        for (std::uint64_t at = 0; at < size; at += 8) {
            const std::uint64_t word = engine();
            std::memcpy(bytes.data() + at, &word, std::min<std::uint64_t>(8, size - at));
        }
        std::ofstream out(folder + "/batch/" + relative, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(size));
        if (!out) fail("cannot write " + relative);
        set.relative.push_back(relative);
        set.sizes.push_back(size);
    }
    return set;
}

int arrived(const std::string& root, const file_set& set) {
    int count = 0;
    for (std::size_t i = 0; i < set.relative.size(); ++i) {
        const QFileInfo info(QString::fromStdString(root + "/batch/" + set.relative[i]));
        if (info.exists() && static_cast<std::uint64_t>(info.size()) == set.sizes[i]) ++count;
    }
    return count;
}

using bench::thread_cpu;

// Every live thread's time as the scheduler counts it.
std::map<long, thread_cpu> threads_of(long pid) { return bench::threads_of(pid, true); }

// What each thread name spent between two readings (threads that ended meanwhile are lost).
std::vector<std::pair<double, std::string>> spent(const std::map<long, thread_cpu>& before,
                                                  const std::map<long, thread_cpu>& after) {
    std::map<std::string, double> by_name;
    for (const auto& [tid, now] : after) {
        const auto then = before.find(tid);
        by_name[now.name] += now.seconds - (then == before.end() ? 0 : then->second.seconds);
    }
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& [name, seconds] : by_name) sorted.emplace_back(seconds, name);
    std::sort(sorted.rbegin(), sorted.rend());
    return sorted;
}

// `perf record -g` of a process until stop(), when KESTRO_BENCH_PERF names a folder.
class profile {
public:
    profile(long pid, const std::string& name) {
        const char* folder = std::getenv("KESTRO_BENCH_PERF");
        if (!folder || !*folder || pid == 0) return;
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start("perf", {"record", "-g", "-F", "999", "-o",
                                 QString::fromStdString(std::string(folder) + "/" + name + ".data"), "-p",
                                 QString::number(pid)});
        process_->waitForStarted();
    }
    ~profile() { stop(); }
    void stop() {
        if (!process_) return;
        ::kill(static_cast<pid_t>(process_->processId()), SIGINT);
        process_->waitForFinished(30000);
        process_.reset();
    }

private:
    std::unique_ptr<QProcess> process_;
};

void print_idle(const char* device, const std::map<long, thread_cpu>& before,
                const std::map<long, thread_cpu>& after, int seconds) {
    const auto threads = spent(before, after);
    double total = 0;
    for (const auto& [cpu, name] : threads) total += cpu;
    std::printf("    device %s: %.3f s CPU over %d s (%.3f s a minute); busiest:", device, total, seconds,
                total * 60.0 / seconds);
    for (std::size_t i = 0; i < threads.size() && i < 4; ++i)
        if (threads[i].first > 0) std::printf(" %s %.3f", threads[i].second.c_str(), threads[i].first);
    std::printf("\n");
}

void idle_window(reliability::client_process& a, reliability::client_process& b, int seconds,
                 const char* what, int count) {
    std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
    const std::string tag = std::string("idle-") + what + "-" + std::to_string(count);
    profile perf_a(a.pid(), tag + "-a"), perf_b(b.pid(), tag + "-b");
    const auto before_a = threads_of(a.pid());
    const auto before_b = threads_of(b.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after_a = threads_of(a.pid());
    const auto after_b = threads_of(b.pid());
    std::printf("  idle %s:\n", what);
    print_idle("A", before_a, after_a, seconds);
    print_idle("B", before_b, after_b, seconds);
}

// The first seconds after a start, from the start: what the devices spend catching up with
// the platform's events since they stopped, beside the idle that follows.
void restart_window(reliability::client_process& a, reliability::client_process& b, int seconds, int count) {
    const std::string tag = "restart-" + std::to_string(count);
    profile perf_a(a.pid(), tag + "-a"), perf_b(b.pid(), tag + "-b");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::printf("  first %d s after the restart:\n", seconds);
    print_idle("A", {}, threads_of(a.pid()), seconds);
    print_idle("B", {}, threads_of(b.pid()), seconds);
}

void wait_for(const std::function<bool()>& done, const char* what) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (bench::seconds_since(start) > 7200) fail(std::string(what) + " did not happen within 2 hours");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void run_count(int count, int idle_seconds) {
    const bool tls = !bench::plain_http_asked();
    kestro_test::EmulatorOptions options;
    options.tls = tls;
    kestro_test::Emulator emulator(options);
    const std::string dir = kestro_test::make_temp_dir("idle-devices");
    reliability::client_process a(dir + "/a"), b(dir + "/b");
    if (tls) {
        const bench::tls_trust trust(emulator.ca_file(), dir);
        if (!trust.error().empty()) fail(trust.error() + "; KESTRO_BENCH_PLAIN_HTTP=1 runs without TLS");
        trust.apply(a);
        trust.apply(b);
    }
    for (reliability::client_process* device : {&a, &b}) {
        const std::string error = device->configure(emulator.port(), "alice", "secret", tls);
        if (!error.empty()) fail("setup tool: " + error);
    }
    a.start();
    b.start();
    kestro_test::write_file(a.sync_root() + "/probe.txt", "probe");
    wait_for([&] { return QFileInfo::exists(QString::fromStdString(b.sync_root() + "/probe.txt")); },
             "the probe");
    const file_set set = stage_files(dir + "/a/stage", count);
    std::printf("%d files (load %s)\n", count, bench::load_averages().c_str());
    const double cpu_a = bench::process_cpu_seconds(a.pid());
    const double cpu_b = bench::process_cpu_seconds(b.pid());
    const auto start = std::chrono::steady_clock::now();
    {
        const std::string tag = "sync-" + std::to_string(count);
        profile perf_a(a.pid(), tag + "-a"), perf_b(b.pid(), tag + "-b");
        if (!QDir().rename(QString::fromStdString(dir + "/a/stage/batch"),
                           QString::fromStdString(a.sync_root() + "/batch")))
            fail("cannot move the staged folder");
        wait_for([&] { return arrived(b.sync_root(), set) == count; }, "the first synchronisation");
    }
    const double seconds = bench::seconds_since(start);
    const double used_a = bench::process_cpu_seconds(a.pid()) - cpu_a;
    const double used_b = bench::process_cpu_seconds(b.pid()) - cpu_b;
    std::printf("  first synchronisation: %.1f s; CPU A %.2f s (%.2f ms a file), B %.2f s (%.2f ms a file)\n",
                seconds, used_a, used_a * 1000 / count, used_b, used_b * 1000 / count);
    idle_window(a, b, idle_seconds, "after-sync", count);
    if (!a.stop() || !b.stop()) fail("a device did not end cleanly");
    a.start();
    b.start();
    restart_window(a, b, idle_seconds, count);
    idle_window(a, b, idle_seconds, "after-restart", count);
    if (!a.stop() || !b.stop()) fail("a device did not end cleanly");
}

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 180;
        std::vector<int> counts;
        for (int i = 2; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
        if (counts.empty()) counts = {1000, 10000};
        for (int count : counts) run_count(count, idle_seconds);
    }
    kestro_test::remove_sandbox();
    return 0;
}
