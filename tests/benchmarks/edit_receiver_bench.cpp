// A one-byte edit of a large file reaching the real receiving program.
//
// The program runs as a device of alice's account against the platform emulator (plain HTTP on
// the loopback interface) and receives a file of `size` MiB. Each run changes one byte of it in
// place on the platform (a new version sent by another client of the account) and takes the
// device's CPU seconds, all its processes, from just before the new version is sent until the
// device's copy holds it, and the time until then; against the CPU seconds of one `md5sum` of
// the file. Twice a run: with the device just having received the version before, as it does
// after it downloaded that version, and after a restart of the device. Min and median of the
// runs. The program's outside hosts lead to a closed loopback port.
//
//   edit_receiver_bench [repetitions] [size in MiB]   (3 1024; files go to $TMPDIR)

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "core/digests.h"
#include "core/logger.h"
#include "reliability/client_process.h"
#include "support/emulator_fixture.h"
#include "support/sandbox.h"
#include "bench_stats.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "edit_receiver_bench: %s\n", what.c_str());
    std::exit(1);
}

// The identity of a file's current content as the file system sees it: a copy put in place
// anew (a new inode) or written over (a new change time) differs.
std::string file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of one md5sum of the file.
double md5sum_cpu(const std::string& path) {
    const double before = children_cpu_seconds();
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start("md5sum", {QString::fromStdString(path)});
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0) fail("md5sum failed");
    return children_cpu_seconds() - before;
}

struct edit_figure {
    double cpu = 0;
    double seconds = 0;
};

class bench_run {
public:
    bench_run(int repetitions, std::uint64_t size)
        : repetitions_(repetitions), size_(size), dir_(kestro_test::make_temp_dir("edit")),
          device_(dir_ + "/device") {
        fs::create_directories(dir_ + "/device");
        client_ = api_test::signed_in_client(emulator_, "alice");
        const auto account = client_.get_account_infos();
        if (!account.first) fail("no account");
        const auto folder = client_.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
        if (!folder.first) fail("no synchronised folder");
        synced_id_ = folder.first->id;
        const std::string error = device_.configure(emulator_.port(), "alice", "secret");
        if (!error.empty()) fail("setup tool: " + error);
        device_.start();
    }
    ~bench_run() {
        device_.stop();
        fs::remove_all(dir_);
    }

    void run() {
        fs::create_directories(dir_ + "/sender");
        source_ = dir_ + "/sender/big.bin";
        if (!bench::write_random_file(source_, size_, 20261225)) fail("cannot write the file");
        received_ = device_.sync_root() + "/big.bin";
        const std::string md5 = md5_of_file(source_);
        if (!client_.upload_whole_file(source_, synced_id_, true)) fail("cannot put the file");
        wait_for_content(md5, file_identity(received_));
        std::vector<double> known_cpu, known_seconds, restarted_cpu, restarted_seconds, reference;
        for (int r = 0; r < repetitions_; ++r) {
            settle();
            const edit_figure known = edit(2 * r);
            known_cpu.push_back(known.cpu);
            known_seconds.push_back(known.seconds);
            if (!device_.stop()) fail("the device did not end cleanly");
            device_.start();
            settle();
            const edit_figure restarted = edit(2 * r + 1);
            restarted_cpu.push_back(restarted.cpu);
            restarted_seconds.push_back(restarted.seconds);
            reference.push_back(md5sum_cpu(received_));
            std::printf("  run %d: just received %.2f s CPU in %.2f s, after a restart %.2f s CPU in %.2f s, "
                        "md5sum %.2f s CPU (load %s)\n",
                        r + 1, known.cpu, known.seconds, restarted.cpu, restarted.seconds, reference.back(),
                        bench::load_averages().c_str());
            std::fflush(stdout);
        }
        std::printf("Receiver (the program) of a one-byte edit of %.0f MiB, CPU seconds of all its processes "
                    "(%d runs)\n", static_cast<double>(size_) / MiB, repetitions_);
        const auto [r_min, r_med] = min_median(reference);
        const auto row = [&](const char* what, const std::vector<double>& cpu, const std::vector<double>& seconds) {
            const auto [c_min, c_med] = min_median(cpu);
            const auto [s_min, s_med] = min_median(seconds);
            std::printf("  %-40s CPU min %6.2f s median %6.2f s, time min %6.2f s median %6.2f s, "
                        "ratio to md5sum (medians) %.2f\n", what, c_min, c_med, s_min, s_med, c_med / r_med);
        };
        row("just received (its digests known)", known_cpu, known_seconds);
        row("after a restart", restarted_cpu, restarted_seconds);
        std::printf("  %-40s CPU min %6.2f s median %6.2f s\n", "md5sum of the file", r_min, r_med);
    }

private:
    // Until the device has used no CPU for two seconds: what it does after a start or a
    // download is over.
    void settle() {
        const auto start = std::chrono::steady_clock::now();
        double before = bench::tree_cpu_seconds(device_.pid());
        while (true) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double now = bench::tree_cpu_seconds(device_.pid());
            if (now - before < 0.02) return;
            before = now;
            if (bench::seconds_since(start) > 600) fail("the device is not idle within 10 minutes");
        }
    }

    // One byte changed in place in the sender's copy, sent as a new version; the device's CPU
    // and the time until its copy is that version.
    edit_figure edit(int n) {
        const std::uint64_t at = (static_cast<std::uint64_t>(n) * 104729 + 17) % size_;
        {
            std::fstream file(source_, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(at));
            const char old = static_cast<char>(file.get());
            file.seekp(static_cast<std::streamoff>(at));
            file.put(static_cast<char>(old ^ 0x5A));
            if (!file) fail("cannot change the sender's copy");
        }
        const std::string md5 = md5_of_file(source_);
        const std::string before = file_identity(received_);
        const long pid = device_.pid();
        const double cpu_before = bench::tree_cpu_seconds(pid);
        const auto start = std::chrono::steady_clock::now();
        if (!client_.upload_whole_file(source_, synced_id_, true)) fail("cannot send the edit");
        const edit_figure arrived = wait_for_content(md5, before, pid);
        return {arrived.cpu - cpu_before, std::chrono::duration<double>(arrived_at_ - start).count()};
    }

    // Until the device's copy has changed from `before` and holds `md5`: the device's CPU
    // seconds when it changed (and its time in arrived_at_), before this looks at the content.
    edit_figure wait_for_content(const std::string& md5, const std::string& before, long pid = 0) {
        const auto start = std::chrono::steady_clock::now();
        std::string seen = before;
        while (true) {
            const std::string now = file_identity(received_);
            if (!now.empty() && now != seen) {
                seen = now;
                edit_figure at;
                arrived_at_ = std::chrono::steady_clock::now();
                if (pid) at.cpu = bench::tree_cpu_seconds(pid);
                // Looked at again once it stopped changing, so that one read of the content does.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (file_identity(received_) == now && md5_of_file(received_) == md5) return at;
            }
            if (!device_.running()) fail("the device ended");
            if (bench::seconds_since(start) > 1200) fail("the device did not receive the file within 20 minutes");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int repetitions_;
    std::uint64_t size_;
    std::string dir_;
    kestro_test::Emulator emulator_;
    apifunctions client_;
    std::int64_t synced_id_ = 0;
    reliability::client_process device_;
    std::string source_;
    std::string received_;
    std::chrono::steady_clock::time_point arrived_at_;
};

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        const std::uint64_t size = static_cast<std::uint64_t>(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024) * MiB;
        logger::instance()->set_level(loglevel::none);
        bench::point_outside_hosts_at_closed_port();
        std::printf("load average at start: %s\n", bench::load_averages().c_str());
        bench_run(repetitions, size).run();
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
