// The program's start to its first synchronisation done, and its cost when idle.
//
// Start: an account folder of 1,000 files (4 KiB each, all different) on the emulator; the
// program, configured by the setup tool in a fresh home, runs until all 1,000 files are on
// disk, against one `curl` process downloading the same 1,000 files over a kept connection.
// Idle: once synchronised and with nothing changing, the program's CPU time over 60 s and its
// resident memory, against an idle `sleep` process.
//
//   startup_bench [repetitions] [idle seconds]

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "core/logger.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "bench_stats.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>


namespace {

// Shared by the uploads, the wait for the program and the check on curl, so the three always
// agree.
constexpr int file_count = 1000;

// Ends the process with exit code 1. Because it never returns, callers can use a checked pointer
// on the next line without a branch.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(1);
}

// Counts matching files at any depth, but only at their full 4096 bytes, so a download still being
// written is not taken as done. A folder that does not exist yet gives 0, which lets callers poll
// before it is created.
int files_below(const std::string& folder) {
    int count = 0;
    QDirIterator it(QString::fromStdString(folder), {"f-*.bin"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().size() == 4096) ++count;
    }
    return count;
}

// The constructor uploads the files once, and run() then alternates a first sync by the program
// with the curl downloads of the same files. The emulator lives as long as the object, so every
// repetition reads the same account.
class bench_run {
public:
    explicit bench_run(int repetitions, int idle_seconds) : repetitions_(repetitions), idle_seconds_(idle_seconds) {
        client_ = api_test::signed_in_client(emulator_, "alice");
        const auto account = client_.get_account_infos();
        if (!account.first) fail("no account");
        const auto folder = client_.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
        if (!folder.first) fail("no folder");
        const std::string source = kestro_test::make_temp_dir("source");
        for (int i = 0; i < file_count; ++i) {
            const std::string path = source + "/f-" + std::to_string(i) + ".bin";
            // The seed is the index plus one, so f-0 uses 1 and f-999 uses 1000, giving each file
            // its own content.
            if (!bench::write_random_file(path, 4096, static_cast<std::uint64_t>(i) + 1)) fail("cannot write " + path);
            auto uploaded = client_.upload_whole_file(path, folder.first->id, true);
            if (!uploaded) fail("upload of " + path);
            // Kept in upload order, so position i here belongs to f-i.bin; curl_downloads relies
            // on that for its output names.
            ids_.push_back(uploaded->id);
        }
        password_file_ = kestro_test::make_temp_dir("secret") + "/password";
        kestro_test::write_file(password_file_, "secret\n");
    }

    void run() {
        std::vector<double> ours, curl;
        for (int r = 0; r < repetitions_; ++r) {
            // Only the last repetition also measures idling: with 3 repetitions that is r = 2. The
            // wait is long, and once is enough for its figures.
            ours.push_back(program_first_sync(r + 1 == repetitions_));
            curl.push_back(curl_downloads());
        }
        const auto [ours_min, ours_median] = min_median(ours);
        const auto [curl_min, curl_median] = min_median(curl);
        std::printf("start to first sync of %d files (%d runs)\n", file_count, repetitions_);
        std::printf("  %-34s min %7.2f s  median %7.2f s\n", "kestrova-derav", ours_min, ours_median);
        std::printf("  %-34s min %7.2f s  median %7.2f s\n", "curl, one process, kept connection", curl_min,
                    curl_median);
        std::printf("  ratio of medians %.2f\n", curl_median > 0 ? ours_median / curl_median : 0.0);
    }

private:
    // Returns an environment whose home, config, data and runtime folders are new, so the program
    // finds nothing from an earlier repetition. It also sets sync_root_, so it has to run before
    // anything reads that path.
    QProcessEnvironment fresh_home() {
        const std::string home = kestro_test::make_temp_dir("home");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
        env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(kestro_test::make_temp_dir("runtime")));
        // Lets Qt run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        sync_root_ = home + "/Kestrova Derav";
        return env;
    }

    // Configures a fresh home, starts the program and returns the seconds until all files are on
    // disk. The setup tool runs before the clock starts and gets the same environment, which is
    // how the program comes to find its configuration.
    double program_first_sync(bool measure_idle) {
        const QProcessEnvironment env = fresh_home();
        QProcess setup;
        setup.setProcessEnvironment(env);
        setup.start(KESTRO_SETUP_TOOL, {"--host", "127.0.0.1", "--port", QString::number(emulator_.port()), "--login",
                                        "alice", "--password-file", QString::fromStdString(password_file_), "--local",
                                        QString::fromStdString(sync_root_)});
        if (!setup.waitForFinished(60000) || setup.exitCode() != 0) fail("setup tool");

        QProcess program;
        program.setProcessEnvironment(env);
        // Output is discarded so that it does not pile up in this process while the loop below
        // polls.
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(QProcess::nullDevice());
        const auto start = std::chrono::steady_clock::now();
        program.start(KESTRO_PROGRAM, QStringList());
        if (!program.waitForStarted(10000)) fail("the program did not start");
        // Polls the disk about every 20 ms. A program that dies or takes more than 900 s ends the
        // benchmark instead of leaving it waiting forever.
        while (files_below(sync_root_) < file_count) {
            if (program.state() != QProcess::Running) fail("the program ended");
            if (bench::seconds_since(start) > 900) fail("no first sync after 15 minutes");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Taken before the idle measurement, which would otherwise add over a minute to the last
        // repetition.
        const double seconds = bench::seconds_since(start);
        // Has to come before the signal below, as it reads the CPU time and memory of the live
        // process.
        if (measure_idle) idle(program.processId());
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        program.waitForFinished(60000);
        return seconds;
    }

    void idle(qint64 pid) {
        // Let the last batch's follow-up work end before the window opens.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        QProcess sleeper;
        // Sleeps 30 s longer than the window, 90 s for the default 60, so the process still exists
        // when its figures are read at the end.
        sleeper.start("sleep", {QString::number(idle_seconds_ + 30)});
        sleeper.waitForStarted();
        // The counters hold CPU time since each process started, so the cost of the window is the
        // difference of two readings.
        const double ours_before = bench::process_cpu_seconds(pid);
        const double sleep_before = bench::process_cpu_seconds(sleeper.processId());
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds_));
        const double ours_cpu = bench::process_cpu_seconds(pid) - ours_before;
        const double sleep_cpu = bench::process_cpu_seconds(sleeper.processId()) - sleep_before;
        std::printf("idle for %d s after the first sync\n", idle_seconds_);
        // The share is CPU time over the window: 0.3 s in 60 s prints as 0.500 %. Resident memory
        // is a single reading at the end of the window.
        std::printf("  %-34s cpu %6.3f s (%.3f %%)  rss %7.1f MiB\n", "kestrova-derav", ours_cpu,
                    100.0 * ours_cpu / idle_seconds_, bench::process_rss_mib(pid));
        std::printf("  %-34s cpu %6.3f s (%.3f %%)  rss %7.1f MiB\n", "sleep", sleep_cpu,
                    100.0 * sleep_cpu / idle_seconds_, bench::process_rss_mib(sleeper.processId()));
        sleeper.kill();
        sleeper.waitForFinished();
    }

    // Downloads the uploaded files with one curl process into a new folder and returns the seconds
    // it took. The config is written in an inner block, so the stream is closed and flushed before
    // curl reads it.
    double curl_downloads() {
        const std::string target = kestro_test::make_temp_dir("curl");
        const std::string config = target + "/curl.config";
        {
            std::ofstream out(config);
            out << "header = \"Authorization: Bearer " << client_.get_token() << "\"\n";
            for (std::size_t i = 0; i < ids_.size(); ++i)
                out << "url = \"" << emulator_.base_url() << "/api/file/" << ids_[i] << "/download\"\n"
                    << "output = \"" << target << "/f-" << i << ".bin\"\n";
        }
        QProcess curl;
        curl.setStandardOutputFile(QProcess::nullDevice());
        const auto start = std::chrono::steady_clock::now();
        // --fail keeps an HTTP error page from being saved as if it were the file.
        curl.start("curl", {"-sS", "--http1.1", "--fail", "-K", QString::fromStdString(config)});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) fail("curl: " + curl.readAllStandardError().toStdString());
        const double seconds = bench::seconds_since(start);
        // curl's exit code reflects the last transfer, so an earlier failed download shows only in
        // this count, which also checks the sizes.
        if (files_below(target) != file_count) fail("curl did not download every file");
        return seconds;
    }

    int repetitions_;
    int idle_seconds_;
    // Declared before client_, so the emulator is built first and destroyed after the client that
    // talks to it.
    kestro_test::Emulator emulator_;
    apifunctions client_;
    std::vector<std::int64_t> ids_;
    std::string password_file_;
    std::string sync_root_;
};

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    {
        // The inner block makes the application object go away before the sandbox is removed.
        QCoreApplication app(argc, argv);
        // At least one repetition runs, so the medians have a value to work on; text that is not a
        // number becomes 0 and then 1. The same bound on the idle seconds avoids a division by
        // zero.
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
        logger::instance()->set_level(loglevel::none);
        // The temporary is destroyed at the end of this statement, so its emulator and client are
        // gone before the logger is.
        bench_run(repetitions, idle_seconds).run();
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
