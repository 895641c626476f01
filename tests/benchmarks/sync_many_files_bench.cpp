// First synchronisation of many small files from one device to another, side by side in one run:
//
//   kestrova-derav  two copies of the program on one account of the platform emulator, over
//                   HTTPS (tls_trust.h), as Syncthing always talks TLS; KESTRO_BENCH_PLAIN_HTTP=1
//                   uses plain HTTP;
//   syncthing       two Syncthing instances on loopback at their defaults (syncthing_pair.h; the
//                   column is left out when Syncthing is not installed; syncthing_setup.sh
//                   installs it), and again with a watcher delay of 1 s instead of its 10 s;
//   floor           the requests the program makes per file through the same emulator, over the
//                   same protocol, and nothing else (platform_floor.h): A's side makes the
//                   folders, checks and sends each file in one block-upload request, B's side
//                   follows the event stream, reads and downloads each file, both at once, each
//                   with as many transfers at a time as the program has transfer threads.
//
// Each side starts two ways. "Moved": both devices run and see each other, then a folder of
// files (1-100 KiB, 100 to a subfolder) is moved into device A's synchronised folder, which
// each side finds through its own watcher. "In place": the files are in device A's folder
// before either device starts, and the time runs from their start (both sides configured
// beforehand: ours by the setup tool, Syncthing by its generated configuration), so that no
// watcher delay is in play. The time runs until every file is on device B with its size; the
// contents are checked afterwards. Every column waits for its files the same way, nothing else
// runs meanwhile (the request log is read once a run is over), and the sides' order alternates
// from one run to the next. The clients' outside hosts lead to a closed loopback port.
//
// CPU: our two devices (every process), the emulator beside them, and their sum, against
// Syncthing's two worker processes (`syncthing serve` is a monitor and a worker: the worker
// synchronises); peak resident sizes the same way.
//
// Each count is run `repetitions` times, each run on a fresh emulator and fresh devices; the
// smallest and median times, the time per file, the ratios of the medians and the machine's load
// are printed, with the platform requests both devices made per file (from the emulator's request
// log, by kind, in the first run of each count) and where the time went as the emulator saw it:
// each kind's time there, how many of each device's requests it held at once, the hand-over from
// A's upload to B's read and download, and the emulator's own CPU under each column. Then, with
// the largest count synchronised (moved in), the CPU time of both devices over an idle window as
// the scheduler counts it (every thread's /proc/<pid>/task/<tid>/schedstat), against the two
// Syncthing workers with the same files.
//
// KESTRO_BENCH_SIDES=ours,syncthing,syncthing-1s,floor picks columns (KESTRO_BENCH_OURS_ONLY=1:
// ours alone), KESTRO_BENCH_STARTS=moved,in-place the starts. KESTRO_BENCH_TRANSFERS=<n> gives
// the account and the floor n transfers at a time instead of the platform's 2.
// KESTRO_BENCH_DETAIL=1 prints, for every run of ours, each device's CPU by thread and over time,
// the requests by kind with their answers and repeats, its log lines by kind and the time the
// host took from the cores; KESTRO_BENCH_KEEP_LOGS=<folder> copies the devices' logs of each run
// there. KESTRO_BENCH_MAX_KIB=<n> makes the files 1 to n KiB. Run it pinned, as
// `taskset -c 0-3 sync_many_files_bench`: every process it starts shares those cores.
//
//   sync_many_files_bench [repetitions] [idle seconds] [file counts...]   (3 180 1000 10000)
#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"
#include "core/digests.h"
#include "core/logger.h"
#include "reliability/client_process.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "transfers/blockshandler.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "platform_floor.h"
#include "run_detail.h"
#include "syncthing_pair.h"
#include "tls_trust.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int files_per_folder = 100;
// Transfer threads of the program's steady phase (the emulator's "sync_thread", 2 unless
// KESTRO_BENCH_TRANSFERS asks for more to see what depth buys), and the floor's transfers at a time.
const int transfer_threads = [] {
    const char* asked = std::getenv("KESTRO_BENCH_TRANSFERS");
    return asked ? std::max(2, std::atoi(asked)) : 2;
}();

// The account's transfer threads, when more than the emulator's default.
void set_transfer_threads(const kestro_test::Emulator& emulator) {
    if (transfer_threads == 2) return;
    const QJsonDocument settings =
        QJsonDocument::fromJson(QByteArray::fromStdString(emulator.control("GET", "settings").body));
    QJsonObject publicconfig = settings.object()["publicconfig"].toObject();
    QJsonObject threads = publicconfig["tessaly"].toObject();
    threads["sync_thread"] = transfer_threads;
    threads["presync_thread"] = transfer_threads;
    publicconfig["tessaly"] = threads;
    const QJsonObject body{{"publicconfig", publicconfig}};
    emulator.control("PUT", "settings", QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
}

bool switched_on(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0;
}
const bool detailed = switched_on("KESTRO_BENCH_DETAIL");
// The largest file in KiB (100 unless set): a count as large as 100,000 fits smaller disks.
const std::uint64_t largest_kib = [] {
    const char* asked = std::getenv("KESTRO_BENCH_MAX_KIB");
    return asked ? std::max<std::uint64_t>(1, std::strtoull(asked, nullptr, 10)) : 100;
}();

// The comma-separated words of an environment variable, or `fallback` when it is unset.
std::vector<std::string> words_of(const char* name, const std::vector<std::string>& fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    std::vector<std::string> words;
    for (const QString& word : QString(value).split(',', Qt::SkipEmptyParts)) words.push_back(word.trimmed().toStdString());
    return words;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "sync_many_files_bench: %s\n", what.c_str());
    std::exit(1);
}

// The files of one run, relative to the moved folder "batch", with their sizes and MD5s.
struct file_set {
    std::vector<std::string> relative;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> md5s;
};

// `count` files of 1 to `largest_kib` KiB of pseudo-random bytes in `folder`/batch/d-<k>/f-<i>.bin.
file_set stage_files(const std::string& folder, int count) {
    file_set set;
    std::mt19937_64 engine(20240501);
    std::uniform_int_distribution<std::uint64_t> size_of(1024, largest_kib * 1024);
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
        set.md5s.push_back(md5_hex(bytes.data(), bytes.size()));
    }
    return set;
}

// How many files of the set, in their order, are in `root`/batch with their size, from the
// first one not seen there before (`from`): a file seen once is not looked at again.
int arrived(const std::string& root, const file_set& set, int from) {
    int count = from;
    while (count < static_cast<int>(set.relative.size())) {
        const QFileInfo info(QString::fromStdString(root + "/batch/" + set.relative[static_cast<std::size_t>(count)]));
        if (!info.exists() || static_cast<std::uint64_t>(info.size()) != set.sizes[static_cast<std::size_t>(count)])
            break;
        ++count;
    }
    return count;
}

// Every file of the set in `root`/batch holds its content; fails the benchmark otherwise.
void check_contents(const std::string& root, const file_set& set, const char* who) {
    for (std::size_t i = 0; i < set.relative.size(); ++i)
        if (md5_of_file(root + "/batch/" + set.relative[i]) != set.md5s[i])
            fail(std::string(who) + ": wrong content in " + set.relative[i]);
}

void move_into(const std::string& stage, const std::string& root) {
    if (!QDir().rename(QString::fromStdString(stage + "/batch"), QString::fromStdString(root + "/batch")))
        fail("cannot move the staged folder into " + root);
}

// Waits until every file is there, looking every 100 ms (and calling `each_look`, when given);
// the seconds since `start`.
double wait_for_all(const std::string& root, const file_set& set, std::chrono::steady_clock::time_point start,
                    const char* who, const std::function<void()>& each_look = {}) {
    const int total = static_cast<int>(set.relative.size());
    int there = 0;
    while ((there = arrived(root, set, there)) < total) {
        if (bench::seconds_since(start) > 7200) fail(std::string(who) + ": not every file arrived within 2 hours");
        if (each_look) each_look();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return bench::seconds_since(start);
}

// The platform requests the emulator received, counted by method and path (numbers and keys
// shown as <n>, the query left out), with the emulator's clock of each answer. Read once a run
// is over (the log keeps the last 200,000), so that reading it is no work during the run.
class request_tally {
public:
    explicit request_tally(kestro_test::Emulator& emulator) : emulator_(emulator) { read(false); }

    void read(bool count = true) {
        const auto reply = emulator_.control("GET", "requests?bodies=0&since=" + std::to_string(seq_));
        const QJsonArray list =
            QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object()["requests"].toArray();
        // Numbers, and upload keys and other hexadecimal names.
        static const QRegularExpression number("/([0-9]+|[0-9a-f-]{16,})(?=/|$)");
        for (const auto& value : list) {
            const QJsonObject entry = value.toObject();
            seq_ = std::max(seq_, entry["seq"].toInt());
            if (!count) continue;
            QString target = entry["target"].toString();
            target = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
            const QRegularExpressionMatch id = number.match(target);
            target.replace(number, "/<n>");
            const std::string kind = (entry["method"].toString() + " " + target).toStdString();
            ++kinds_[kind];
            ++total_;
            const int status = entry["status"].toInt();
            if (status < 200 || status >= 300) ++failed_[kind + " -> " + std::to_string(status)];
            if (entry["method"].toString() == "GET" &&
                ++seen_[entry["target"].toString().toStdString()] > 1)
                ++repeated_[kind];
            if (!entry["ended"].isDouble()) continue;
            timed_.push_back({kind, entry["began"].toDouble(), entry["ended"].toDouble(),
                              id.hasMatch() ? id.captured(1).toLongLong() : 0});
        }
    }

    int total() const { return total_; }

    // Per second after the move: A's uploads ended, B's event polls, file reads and downloads
    // begun.
    void print_per_second(double moved) const {
        std::map<std::string, std::map<int, int>> counts;
        int last = 0;
        for (const timed_request& r : timed_) {
            const bool upload = r.kind == upload_kind;
            const int second = static_cast<int>((upload ? r.ended : r.began) - moved);
            if (second < 0) continue;
            ++counts[r.kind][second];
            last = std::max(last, second);
        }
        for (const char* kind : {upload_kind, event_kind, read_kind, download_kind}) {
            std::printf("    per second %-30s", kind);
            for (int second = 0; second <= last; ++second) std::printf(" %d", counts[kind][second]);
            std::printf("\n");
        }
    }

    // Answers other than 2xx, and reads that repeat an earlier one exactly (path and query), by
    // kind (a POST or PUT to the same target carries another body).
    void print_failed_and_repeated(int files) const {
        for (const auto& [kind, count] : failed_)
            std::printf("    answered %-50s %7d  (%.3f per file)\n", kind.c_str(), count,
                        static_cast<double>(count) / files);
        for (const auto& [kind, count] : repeated_)
            std::printf("    repeated %-50s %7d  (%.3f per file)\n", kind.c_str(), count,
                        static_cast<double>(count) / files);
    }

    void print(int files) const {
        std::vector<std::pair<int, std::string>> sorted;
        for (const auto& [kind, count] : kinds_) sorted.emplace_back(count, kind);
        std::sort(sorted.rbegin(), sorted.rend());
        for (const auto& [count, kind] : sorted)
            std::printf("    %-44s %7d  (%.2f per file)\n", kind.c_str(), count, static_cast<double>(count) / files);
    }

    // Where a file's time goes as the platform sees it, `moved` being when the files were
    // moved into device A's folder (the same clock as the emulator's: CLOCK_MONOTONIC).
    void print_timeline(double moved, double arrived) const {
        std::map<std::string, std::vector<double>> durations;
        for (const timed_request& r : timed_) durations[r.kind].push_back(1000.0 * (r.ended - r.began));
        std::printf("    time at the emulator per request (median / 90th percentile):\n");
        for (auto& [kind, values] : durations) {
            if (values.size() < 10) continue;
            std::sort(values.begin(), values.end());
            std::printf("      %-42s %7.2f / %7.2f ms\n", kind.c_str(), values[values.size() / 2],
                        values[values.size() * 9 / 10]);
        }
        const std::vector<std::string> sender{upload_kind, check_kind};
        const std::vector<std::string> receiver{read_kind, download_kind};
        const auto first_of = [this, moved](const std::string& kind) {
            double first = 0;
            for (const timed_request& r : timed_)
                if (r.kind == kind && (first == 0 || r.began < first)) first = r.began;
            return first == 0 ? 0 : first - moved;
        };
        const auto last_of = [this, moved](const std::string& kind) {
            double last = 0;
            for (const timed_request& r : timed_)
                if (r.kind == kind) last = std::max(last, r.ended);
            return last == 0 ? 0 : last - moved;
        };
        std::printf("    after the move: A's first check %.2f s, A's last upload %.2f s, B's first read "
                    "%.2f s, B's last download %.2f s, all on B %.2f s\n",
                    first_of(check_kind), last_of(upload_kind), first_of(read_kind), last_of(download_kind),
                    arrived - moved);
        print_in_flight("A (checks, uploads)", sender);
        print_in_flight("B (file reads, downloads)", receiver);
        print_handover();
    }

private:
    static constexpr const char* check_kind = "POST /api/sync/check";
    static constexpr const char* upload_kind = "PUT /api/sync/upload/<n>";
    static constexpr const char* read_kind = "GET /api/file/<n>";
    static constexpr const char* download_kind = "GET /api/file/<n>/download";
    static constexpr const char* event_kind = "GET /api/sync/event/<n>";

    struct timed_request {
        std::string kind;
        double began = 0, ended = 0;
        long long id = 0;
    };

    // Shares of the time from a side's first to its last request with 0, 1, 2 ... of them at the
    // emulator at once.
    void print_in_flight(const char* side, const std::vector<std::string>& kinds) const {
        std::vector<std::pair<double, int>> steps;
        for (const timed_request& r : timed_)
            if (std::find(kinds.begin(), kinds.end(), r.kind) != kinds.end()) {
                steps.emplace_back(r.began, 1);
                steps.emplace_back(r.ended, -1);
            }
        if (steps.empty()) return;
        std::sort(steps.begin(), steps.end());
        std::map<int, double> share;
        int in_flight = 0;
        for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
            in_flight += steps[i].second;
            share[in_flight] += steps[i + 1].first - steps[i].first;
        }
        const double span = steps.back().first - steps.front().first;
        std::printf("    %-26s in flight at the emulator:", side);
        for (const auto& [count, seconds] : share)
            std::printf("  %d: %4.1f %%", count, 100.0 * seconds / span);
        std::printf("\n");
    }

    // From the end of A's upload to the start of B's read of that file (the platform's event on
    // its way, B's event read and its queue), and from B's read to its download. The log does not
    // say which file an upload made: the platform numbers new files in the order their uploads
    // complete, so the n-th upload to end is paired with the n-th smallest file id B reads, which
    // is near but not exact (an event can reach B before the upload's answer has left).
    void print_handover() const {
        std::vector<double> uploads_ended;
        std::map<long long, double> first_read, download_began;
        for (const timed_request& r : timed_) {
            if (r.kind == upload_kind) uploads_ended.push_back(r.ended);
            if (r.kind == read_kind && !first_read.count(r.id)) first_read[r.id] = r.began;
            if (r.kind == download_kind && !download_began.count(r.id)) download_began[r.id] = r.began;
        }
        std::sort(uploads_ended.begin(), uploads_ended.end());
        std::vector<double> to_read, to_download;
        std::size_t n = 0;
        for (const auto& [id, read] : first_read) {
            if (n < uploads_ended.size()) to_read.push_back(1000.0 * (read - uploads_ended[n]));
            ++n;
            if (const auto down = download_began.find(id); down != download_began.end())
                to_download.push_back(1000.0 * (down->second - read));
        }
        const auto show = [](const char* what, std::vector<double> values) {
            if (values.empty()) return;
            std::sort(values.begin(), values.end());
            std::printf("    %-58s median %8.1f ms  90th percentile %8.1f ms\n", what,
                        values[values.size() / 2], values[values.size() * 9 / 10]);
        };
        show("A's upload ended -> B's file read began (paired by order)", to_read);
        show("B's file read began -> its download began", to_download);
    }

    kestro_test::Emulator& emulator_;
    int seq_ = 0;
    int total_ = 0;
    std::map<std::string, int> kinds_;
    std::map<std::string, int> failed_, repeated_, seen_;
    std::vector<timed_request> timed_;
};

// The emulator's process, found by its data folder (the fixture does not say its id).
long emulator_pid(const kestro_test::Emulator& emulator) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const long pid = entry.toLong(&number);
        if (!number) continue;
        QFile file("/proc/" + entry + "/cmdline");
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> args = file.readAll().split('\0');
        for (int i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--data" && args[i + 1].toStdString() == emulator.data_dir()) return pid;
    }
    return 0;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The emulator's CPU seconds over a timed window, against the window's length.
// The emulator's CPU seconds (every process of it) over a timed window.
class emulator_load {
public:
    explicit emulator_load(const kestro_test::Emulator& emulator)
        : pid_(emulator_pid(emulator)), cpu_(pid_ ? bench::tree_cpu_seconds(pid_) : 0) {}
    // The emulator's CPU seconds from here on (0 when its process is unknown).
    double cpu() const { return pid_ ? bench::tree_cpu_seconds(pid_) - cpu_ : 0; }
    void print(const char* who, double seconds, int files) const {
        if (pid_ == 0) return;
        const double used = cpu();
        std::printf("  emulator under %s: %.2f s of CPU in %.2f s (%.0f %% of one core, %.2f ms per file)\n", who, used,
                    seconds, 100.0 * used / seconds, 1000.0 * used / files);
    }

private:
    long pid_;
    double cpu_;
};

// CPU of two processes (each with every process below it) over an idle window: the
// scheduler's count of every thread, and the 10 ms ticks of /proc/<pid>/stat beside it.
struct idle_figure {
    double run_a = 0, run_b = 0;
    double ticks_a = 0, ticks_b = 0;
    double rss_a = 0, rss_b = 0;
};

idle_figure measure_idle(long pid_a, long pid_b, int seconds) {
    idle_figure f;
    const double run_a = bench::tree_run_seconds(pid_a), run_b = bench::tree_run_seconds(pid_b);
    const double ticks_a = bench::tree_cpu_seconds(pid_a), ticks_b = bench::tree_cpu_seconds(pid_b);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    f.run_a = bench::tree_run_seconds(pid_a) - run_a;
    f.run_b = bench::tree_run_seconds(pid_b) - run_b;
    f.ticks_a = bench::tree_cpu_seconds(pid_a) - ticks_a;
    f.ticks_b = bench::tree_cpu_seconds(pid_b) - ticks_b;
    f.rss_a = bench::tree_rss_mib(pid_a);
    f.rss_b = bench::tree_rss_mib(pid_b);
    return f;
}

void print_idle(const char* who, const idle_figure& f, int seconds) {
    std::printf("  %-30s A %7.4f s a minute (ticks %.2f s over the window) rss %6.1f MiB   B %7.4f s a minute "
                "(ticks %.2f s) rss %6.1f MiB\n",
                who, 60.0 * f.run_a / seconds, f.ticks_a, f.rss_a, 60.0 * f.run_b / seconds, f.ticks_b, f.rss_b);
}

enum class side { ours, syncthing, syncthing_1s, floor };
enum class start_kind { moved, in_place };

// What one run of one column took.
struct run_figures {
    double seconds = 0;
    double client_cpu = 0;    // both devices (ours: every process; Syncthing: its workers)
    double emulator_cpu = 0;  // ours and the floor
    double peak_a = 0, peak_b = 0;  // MiB, the devices' (workers') peak resident sizes
};

struct column {
    start_kind start;
    side who;
    std::vector<run_figures> runs;
};

// CPU seconds of every worker process a Syncthing instance had during a run, the last reading
// of each: a worker the monitor started again is counted with the one before.
class worker_cpu {
public:
    void look(long pid) {
        if (pid != 0) seen_[pid] = bench::process_cpu_seconds(pid);
    }
    double total() const {
        double sum = 0;
        for (const auto& [pid, seconds] : seen_) sum += seconds;
        return sum;
    }
    std::size_t workers() const { return seen_.size(); }

private:
    std::map<long, double> seen_;
};

class bench_run {
public:
    bench_run(int repetitions, int idle_seconds, std::vector<int> counts)
        : repetitions_(repetitions), idle_seconds_(idle_seconds), counts_(std::move(counts)) {}

    void run() {
        const bool ours_only = switched_on("KESTRO_BENCH_OURS_ONLY");
        const std::vector<std::string> sides =
            words_of("KESTRO_BENCH_SIDES", ours_only ? std::vector<std::string>{"ours"}
                                                     : std::vector<std::string>{"ours", "syncthing", "syncthing-1s", "floor"});
        const std::vector<std::string> starts = words_of("KESTRO_BENCH_STARTS", {"moved", "in-place"});
        const bool with_syncthing = bench::syncthing_pair::available();
        if (!with_syncthing) std::printf("syncthing is not installed: its columns are left out (syncthing_setup.sh)\n");
        std::vector<column> columns;
        for (const std::string& start_word : starts) {
            if (start_word != "moved" && start_word != "in-place") fail("unknown start " + start_word);
            const start_kind start = start_word == "moved" ? start_kind::moved : start_kind::in_place;
            for (const std::string& word : sides) {
                if (word != "ours" && word != "syncthing" && word != "syncthing-1s" && word != "floor")
                    fail("unknown side " + word);
                if (word.rfind("syncthing", 0) == 0 && !with_syncthing) continue;
                // The floor and the watcher's delay have no part in a start with the files in place.
                if (start == start_kind::in_place && (word == "floor" || word == "syncthing-1s")) continue;
                const side who = word == "ours"        ? side::ours
                                 : word == "syncthing" ? side::syncthing
                                 : word == "floor"     ? side::floor
                                                       : side::syncthing_1s;
                columns.push_back({start, who, {}});
            }
        }
        if (columns.empty()) fail("no column to run");
        std::printf("ours and the floor over %s\n", tls ? "HTTPS" : "plain HTTP (KESTRO_BENCH_PLAIN_HTTP)");
        std::map<std::pair<start_kind, int>, double> ours_per_file;
        for (std::size_t c = 0; c < counts_.size(); ++c) {
            const int count = counts_[c];
            const bool last_count = c + 1 == counts_.size();
            for (column& each : columns) each.runs.clear();
            const std::string load_before = bench::load_averages();
            for (int r = 0; r < repetitions_; ++r) {
                const bool idle = last_count && r + 1 == repetitions_;
                // Every other run takes the columns in the opposite order.
                std::vector<column*> order;
                for (column& each : columns) order.push_back(&each);
                if (r % 2 == 1) std::reverse(order.begin(), order.end());
                std::string summary;
                for (column* each : order) {
                    std::printf("  %s, %s:\n", name_of(each->who).c_str(), start_name(each->start));
                    std::fflush(stdout);
                    each->runs.push_back(run_column(*each, count, idle, r == 0 || detailed));
                    char text[160];
                    std::snprintf(text, sizeof text, "%s%s %s %.2f s", summary.empty() ? "" : ", ",
                                  name_of(each->who).c_str(), start_name(each->start), each->runs.back().seconds);
                    summary += text;
                }
                std::printf("  run %d of %d files: %s (load %s)\n", r + 1, count, summary.c_str(),
                            bench::load_averages().c_str());
                std::fflush(stdout);
            }
            for (const start_kind start : {start_kind::moved, start_kind::in_place})
                print_count(columns, start, count, load_before, ours_per_file);
        }
        for (const start_kind start : {start_kind::moved, start_kind::in_place}) {
            std::vector<std::pair<int, double>> per_file;
            for (const auto& [key, ms] : ours_per_file)
                if (key.first == start) per_file.emplace_back(key.second, ms);
            if (per_file.size() > 1)
                std::printf("time per file of kestrova-derav, %s, from %d to %d files: %.2f ms -> %.2f ms (ratio %.2f)\n",
                            start_name(start), per_file.front().first, per_file.back().first, per_file.front().second,
                            per_file.back().second, per_file.back().second / per_file.front().second);
        }
        if (idle_ours_ || idle_theirs_) {
            std::printf("idle for %d s with %d synchronised files, CPU a minute as the scheduler counts it (load %s)\n",
                        idle_seconds_, counts_.back(), bench::load_averages().c_str());
            if (idle_ours_) print_idle("kestrova-derav", *idle_ours_, idle_seconds_);
            if (idle_theirs_) print_idle("syncthing (workers)", *idle_theirs_, idle_seconds_);
            if (idle_ours_ && idle_theirs_)
                std::printf("  ratio kestrova-derav / syncthing, A %.2f, B %.2f\n",
                            idle_ours_->run_a / std::max(idle_theirs_->run_a, 1e-9),
                            idle_ours_->run_b / std::max(idle_theirs_->run_b, 1e-9));
        }
    }

private:
    const bool tls = !bench::plain_http_asked();

    std::string name_of(side who) const {
        switch (who) {
        case side::ours: return tls ? "kestrova-derav" : "kestrova-derav (http)";
        case side::syncthing: return "syncthing";
        case side::syncthing_1s: return "syncthing (watcher delay 1 s)";
        case side::floor: break;
        }
        return "floor, " + std::to_string(transfer_threads) + " at a time" + (tls ? "" : " (http)");
    }
    static const char* start_name(start_kind start) { return start == start_kind::moved ? "moved in" : "in place"; }

    run_figures run_column(const column& each, int count, bool last_run, bool print_requests) {
        const bool moved = each.start == start_kind::moved;
        switch (each.who) {
        case side::ours: return program_run(count, each.start, moved && last_run, print_requests);
        case side::syncthing: return syncthing_run(count, each.start, 0, moved && last_run);
        case side::syncthing_1s: return syncthing_run(count, each.start, 1, false);
        case side::floor: break;
        }
        return floor_run(count);
    }

    static void print_min_median(const char* what, std::vector<double> values, double scale, const char* unit) {
        const auto [min, median] = min_median(std::move(values));
        std::printf("%s min %.2f %s median %.2f %s", what, scale * min, unit, scale * median, unit);
    }

    template <typename Field>
    static std::vector<double> values_of(const column& each, Field field) {
        std::vector<double> values;
        for (const run_figures& run : each.runs) values.push_back(field(run));
        return values;
    }

    void print_count(const std::vector<column>& columns, start_kind start, int count, const std::string& load_before,
                     std::map<std::pair<start_kind, int>, double>& ours_per_file) const {
        std::map<side, const column*> of;
        for (const column& each : columns)
            if (each.start == start && !each.runs.empty()) of[each.who] = &each;
        if (of.empty()) return;
        std::printf("first sync of %d files of 1-%d KiB, %s (%d runs; load before %s, after %s)\n", count,
                    static_cast<int>(largest_kib),
                    start == start_kind::moved ? "moved into device A's folder while both run"
                                               : "in device A's folder before both start",
                    repetitions_, load_before.c_str(), bench::load_averages().c_str());
        std::map<side, double> median_seconds;
        for (const auto& [who, each] : of) {
            const auto [min, median] = min_median(values_of(*each, [](const run_figures& r) { return r.seconds; }));
            median_seconds[who] = median;
            std::printf("  %-34s min %8.2f s  median %8.2f s  (%.2f ms per file)\n", name_of(who).c_str(), min,
                        median, 1000.0 * median / count);
        }
        const auto ratio = [&](side top, side bottom, const char* note) {
            if (!median_seconds.count(top) || !median_seconds.count(bottom)) return;
            std::printf("  ratio of medians %s / %s %.2f%s\n", name_of(top).c_str(), name_of(bottom).c_str(),
                        median_seconds[top] / median_seconds[bottom], note);
        };
        ratio(side::ours, side::syncthing, "");
        ratio(side::ours, side::syncthing_1s, "");
        ratio(side::ours, side::floor, "");
        ratio(side::floor, side::syncthing, "  (target <= 0.5)");
        ratio(side::floor, side::syncthing_1s, "");
        if (of.count(side::ours)) ours_per_file[{start, count}] = 1000.0 * median_seconds[side::ours] / count;
        // CPU per file.
        const double per_file = 1000.0 / count;
        std::map<side, double> median_client, median_sum;
        for (const auto& [who, each] : of) {
            std::printf("  CPU per file, %s:", name_of(who).c_str());
            if (who != side::floor) {
                const std::vector<double> client = values_of(*each, [](const run_figures& r) { return r.client_cpu; });
                print_min_median(who == side::ours ? " both devices" : " both workers", client, per_file, "ms");
                median_client[who] = min_median(client).second;
            }
            if (who == side::ours || who == side::floor) {
                const std::vector<double> emulator = values_of(*each, [](const run_figures& r) { return r.emulator_cpu; });
                if (who == side::ours) std::printf(";");
                print_min_median(" the emulator", emulator, per_file, "ms");
                const std::vector<double> share =
                    values_of(*each, [](const run_figures& r) { return r.emulator_cpu / std::max(r.seconds, 1e-9); });
                print_min_median(" (share of one core", share, 100, "%");
                std::printf(")");
                if (who == side::ours) {
                    const std::vector<double> sum =
                        values_of(*each, [](const run_figures& r) { return r.client_cpu + r.emulator_cpu; });
                    print_min_median("; devices and emulator", sum, per_file, "ms");
                    median_sum[who] = min_median(sum).second;
                }
            }
            std::printf("\n");
        }
        for (const side theirs : {side::syncthing, side::syncthing_1s})
            if (median_client.count(side::ours) && median_client.count(theirs))
                std::printf("  ratio of median CPU, kestrova-derav / %s: devices %.2f, devices and emulator %.2f\n",
                            name_of(theirs).c_str(), median_client[side::ours] / std::max(median_client[theirs], 1e-9),
                            median_sum[side::ours] / std::max(median_client[theirs], 1e-9));
        for (const auto& [who, each] : of) {
            if (who == side::floor) continue;
            std::printf("  peak resident size, %s:", name_of(who).c_str());
            print_min_median(" A", values_of(*each, [](const run_figures& r) { return r.peak_a; }), 1, "MiB");
            print_min_median(", B", values_of(*each, [](const run_figures& r) { return r.peak_b; }), 1, "MiB");
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    run_figures program_run(int count, start_kind start, bool measure_idle_after, bool print_requests) {
        const bool moved = start == start_kind::moved;
        kestro_test::EmulatorOptions options;
        options.tls = tls;
        kestro_test::Emulator emulator(options);
        set_transfer_threads(emulator);
        const std::string dir = kestro_test::make_temp_dir("devices");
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
        const std::string log_a = a.folder() + "/home/.local/share/Kestrova Derav/Logs/log.txt";
        const std::string log_b = b.folder() + "/home/.local/share/Kestrova Derav/Logs/log.txt";
        file_set set;
        if (moved) {
            a.start();
            b.start();
            // Both pipelines run once a file made on each side has reached the other.
            probe(a, b, "probe-a.txt");
            probe(b, a, "probe-b.txt");
            set = stage_files(dir + "/a/stage", count);
        } else {
            set = stage_files(a.sync_root(), count);
        }
        request_tally requests(emulator);
        const emulator_load load(emulator);
        const std::streamoff log_a_from = bench::file_size(log_a), log_b_from = bench::file_size(log_b);
        long pid_a = moved ? a.pid() : 0, pid_b = moved ? b.pid() : 0;
        const bench::thread_sample threads_a = bench::sample_threads(pid_a), threads_b = bench::sample_threads(pid_b);
        const bench::core_times cores_before = bench::sample_own_cores();
        // (seconds since the start, A's CPU, B's CPU), about every 100 ms.
        std::vector<std::array<double, 3>> cpu_over_time;
        const auto clock_start = std::chrono::steady_clock::now();
        // The fixed reference work about once a second, timed in this thread.
        std::vector<double> reference_ms;
        // B's threads where they are at each look, counted over the looks at which B used less
        // than a fifth of a core since the one before (B waiting with files still to come).
        std::map<std::string, int> b_waits;
        int b_wait_looks = 0;
        const auto look = [&] {
            if (!a.running() || !b.running()) fail("a device ended during the run");
            if (!detailed) return;
            cpu_over_time.push_back({bench::seconds_since(clock_start), bench::process_cpu_seconds(pid_a),
                                     bench::process_cpu_seconds(pid_b)});
            const std::size_t n = cpu_over_time.size();
            if (n >= 2 && cpu_over_time[n - 1][0] > 3.0 &&
                cpu_over_time[n - 1][2] - cpu_over_time[n - 2][2] <
                    0.2 * (cpu_over_time[n - 1][0] - cpu_over_time[n - 2][0])) {
                ++b_wait_looks;
                for (const std::string& place : bench::thread_places(pid_b)) ++b_waits[place];
            }
            if (cpu_over_time.size() % 10 == 1) reference_ms.push_back(bench::reference_work_ms());
        };
        if (detailed) bench::reference_work_ms();  // its buffer made before the clock runs
        const double cpu_before = moved ? bench::tree_cpu_seconds(pid_a) + bench::tree_cpu_seconds(pid_b) : 0;
        const double started = monotonic_seconds();
        if (moved) {
            move_into(dir + "/a/stage", a.sync_root());
        } else {
            a.start();
            b.start();
            pid_a = a.pid();
            pid_b = b.pid();
        }
        if (detailed) look();
        run_figures figures;
        figures.seconds = wait_for_all(b.sync_root(), set, clock_start, "kestrova-derav", look);
        const double arrived = monotonic_seconds();
        figures.client_cpu = bench::tree_cpu_seconds(pid_a) + bench::tree_cpu_seconds(pid_b) - cpu_before;
        figures.emulator_cpu = load.cpu();
        figures.peak_a = bench::process_rss_mib(pid_a, "VmHWM:");
        figures.peak_b = bench::process_rss_mib(pid_b, "VmHWM:");
        const bench::thread_sample threads_a_end = bench::sample_threads(pid_a);
        const bench::thread_sample threads_b_end = bench::sample_threads(pid_b);
        const bench::core_times cores_after = bench::sample_own_cores();
        std::printf("  both devices: %.2f s of CPU (%.2f ms per file); peak resident size A %.0f MiB, B %.0f MiB\n",
                    figures.client_cpu, 1000.0 * figures.client_cpu / count, figures.peak_a, figures.peak_b);
        load.print("kestrova-derav", figures.seconds, count);
        // What the devices still do and ask once the last file is there: until neither used more
        // than 2 % of a core over two seconds (at most two minutes).
        {
            const double a_at = bench::process_cpu_seconds(pid_a), b_at = bench::process_cpu_seconds(pid_b);
            const auto after = std::chrono::steady_clock::now();
            double a_last = a_at, b_last = b_at, quiet_at = 0;
            while (bench::seconds_since(after) < 120) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                const double a_now = bench::process_cpu_seconds(pid_a), b_now = bench::process_cpu_seconds(pid_b);
                const bool quiet = a_now - a_last < 0.04 && b_now - b_last < 0.04;
                a_last = a_now;
                b_last = b_now;
                if (quiet) break;
                quiet_at = bench::seconds_since(after);
            }
            std::printf("  after the last file: busy for %.0f s more, A %.2f s and B %.2f s of CPU\n", quiet_at,
                        a_last - a_at, b_last - b_at);
        }
        requests.read();
        if (detailed) {
            bench::print_cpu_by_thread("A", bench::cpu_by_thread_name(threads_a, threads_a_end), count);
            bench::print_cpu_by_thread("B", bench::cpu_by_thread_name(threads_b, threads_b_end), count);
            std::printf("    from the last file to the quiet: A %.3f s, B %.3f s of CPU\n",
                        bench::process_cpu_seconds(pid_a) - threads_a_end.process,
                        bench::process_cpu_seconds(pid_b) - threads_b_end.process);
            print_cpu_over_time(cpu_over_time);
            bench::print_core_times(cores_before, cores_after);
            std::printf("    B nearly idle at %d looks (after 3 s); its threads then (name, state, kernel wait):\n",
                        b_wait_looks);
            for (const auto& [place, looks] : b_waits)
                if (looks * 5 >= b_wait_looks) std::printf("      %5d  %s\n", looks, place.c_str());
            const auto [reference_min, reference_median] = min_median(reference_ms);
            std::printf("    fixed reference work during the run: min %.2f ms median %.2f ms of CPU (%zu times)\n",
                        reference_min, reference_median, reference_ms.size());
            requests.print_failed_and_repeated(count);
            requests.print_per_second(started);
            bench::print_log_kinds("A", bench::log_kinds(bench::log_since(log_a, log_a_from)), count, 25);
            bench::print_log_kinds("B", bench::log_kinds(bench::log_since(log_b, log_b_from)), count, 25);
        }
        if (const char* keep = std::getenv("KESTRO_BENCH_KEEP_LOGS")) {
            static int kept_runs = 0;
            const std::string to = std::string(keep) + "/run-" + std::to_string(++kept_runs);
            QDir().mkpath(QString::fromStdString(to));
            QFile::copy(QString::fromStdString(log_a), QString::fromStdString(to + "/a-log.txt"));
            QFile::copy(QString::fromStdString(log_b), QString::fromStdString(to + "/b-log.txt"));
        }
        check_contents(b.sync_root(), set, "kestrova-derav");
        std::printf("  requests of both devices: %d for %d files (%.2f per file)\n", requests.total(), count,
                    static_cast<double>(requests.total()) / count);
        if (print_requests) {
            requests.print(count);
            requests.print_timeline(started, arrived);
        }
        if (measure_idle_after) {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            idle_ours_ = measure_idle(pid_a, pid_b, idle_seconds_);
        }
        if (!a.stop() || !b.stop()) fail("a device did not end cleanly");
        return figures;
    }

    // Each device's share of a core per second from the start, and the last second it was
    // busier than a tenth of a core.
    static void print_cpu_over_time(const std::vector<std::array<double, 3>>& samples) {
        if (samples.size() < 2) return;
        for (int device = 1; device <= 2; ++device) {
            std::printf("    %s per second (%% of a core):", device == 1 ? "A" : "B");
            std::size_t from = 0;
            double last_busy = 0;
            for (std::size_t i = 1; i < samples.size(); ++i) {
                if (samples[i][0] - samples[from][0] < 1.0 && i + 1 < samples.size()) continue;
                const double share = (samples[i][device] - samples[from][device]) / (samples[i][0] - samples[from][0]);
                std::printf(" %.0f", 100.0 * share);
                if (share > 0.1) last_busy = samples[i][0];
                from = i;
            }
            std::printf("  (busy until %.1f s)\n", last_busy);
        }
    }

    static void probe(reliability::client_process& from, reliability::client_process& to, const std::string& name) {
        kestro_test::write_file(from.sync_root() + "/" + name, name);
        const auto start = std::chrono::steady_clock::now();
        while (!QFileInfo::exists(QString::fromStdString(to.sync_root() + "/" + name))) {
            if (!from.running() || !to.running()) fail("a device ended");
            if (bench::seconds_since(start) > 300) fail("the devices do not synchronise");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    run_figures syncthing_run(int count, start_kind start, int watcher_delay, bool measure_idle_after) {
        const bool moved = start == start_kind::moved;
        const std::string dir = kestro_test::make_temp_dir("syncthing");
        bench::syncthing_pair pair(dir, watcher_delay);
        if (!pair.error().empty()) fail(pair.error());
        file_set set;
        worker_cpu workers[2];
        const auto look_at_workers = [&] {
            for (int i = 0; i < 2; ++i) workers[i].look(pair.worker_pid(i));
        };
        if (moved) {
            pair.start_and_settle();
            if (!pair.error().empty()) fail(pair.error());
            report_settings(pair, watcher_delay);
            set = stage_files(dir + "/stage", count);
            look_at_workers();
        } else {
            set = stage_files(pair.folder(0), count);
        }
        const double cpu_before = workers[0].total() + workers[1].total();
        const auto clock_start = std::chrono::steady_clock::now();
        if (moved)
            move_into(dir + "/stage", pair.folder(0));
        else
            pair.start();
        run_figures figures;
        figures.seconds = wait_for_all(pair.folder(1), set, clock_start, "syncthing", look_at_workers);
        look_at_workers();
        figures.client_cpu = workers[0].total() + workers[1].total() - cpu_before;
        figures.peak_a = bench::process_rss_mib(pair.worker_pid(0), "VmHWM:");
        figures.peak_b = bench::process_rss_mib(pair.worker_pid(1), "VmHWM:");
        std::printf("  both syncthing workers: %.2f s of CPU (%.2f ms per file); peak resident size A %.0f MiB, "
                    "B %.0f MiB%s\n",
                    figures.client_cpu, 1000.0 * figures.client_cpu / count, figures.peak_a, figures.peak_b,
                    workers[0].workers() + workers[1].workers() > 2 ? " (a worker was started again)" : "");
        if (!moved) report_settings(pair, watcher_delay);
        check_contents(pair.folder(1), set, "syncthing");
        if (measure_idle_after) {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            idle_theirs_ = measure_idle(pair.worker_pid(0), pair.worker_pid(1), idle_seconds_);
        }
        return figures;
    }

    // Once per watcher delay: the folder settings that are not Syncthing's defaults.
    void report_settings(bench::syncthing_pair& pair, int watcher_delay) {
        if (!settings_reported_.insert(watcher_delay).second) return;
        const std::string differences = pair.settings_differences(0);
        std::printf("  syncthing's folder settings other than its defaults: %s\n",
                    differences.empty() ? "none" : differences.c_str());
    }

    // The floor: the program's requests per file and nothing else, through a fresh emulator.
    run_figures floor_run(int count) {
        kestro_test::Emulator emulator(api_test::emulator_options(tls));
        apifunctions client = api_test::signed_in_client(emulator, "alice");
        const auto account = client.get_account_infos();
        if (!account.first) fail("no account");
        const std::string dir = kestro_test::make_temp_dir("floor");
        const file_set set = stage_files(dir + "/stage", count);
        std::vector<bench::floor_file> files;
        for (std::size_t i = 0; i < set.relative.size(); ++i) {
            const std::string& relative = set.relative[i];
            const auto slash = relative.find('/');
            files.push_back({relative.substr(0, slash), relative.substr(slash + 1), set.md5s[i],
                             kestro_test::read_file(dir + "/stage/batch/" + relative)});
        }
        const QJsonObject latest =
            QJsonDocument::fromJson(QByteArray::fromStdString(emulator.control("GET", "as/alice/api/sync").body)).object();
        bench::platform_floor floor(emulator.base_url(), emulator.ca_file(), client.get_token(),
                                    account.first->roots.front(), dir + "/down/batch", transfer_threads);
        const emulator_load load(emulator);
        const auto start = std::chrono::steady_clock::now();
        const std::string error = floor.run("batch", files, latest["latest"].toVariant().toLongLong());
        run_figures figures;
        figures.seconds = bench::seconds_since(start);
        figures.emulator_cpu = load.cpu();
        if (!error.empty()) fail("floor: " + error);
        load.print("the floor", figures.seconds, count);
        check_contents(dir + "/down", set, "the floor");
        return figures;
    }

    int repetitions_;
    int idle_seconds_;
    std::vector<int> counts_;
    std::optional<idle_figure> idle_ours_;
    std::optional<idle_figure> idle_theirs_;
    std::set<int> settings_reported_;
};

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 180;
        std::vector<int> counts;
        for (int i = 3; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
        if (counts.empty()) counts = {1000, 10000};
        logger::instance()->set_level(loglevel::none);
        bench::point_outside_hosts_at_closed_port();
        // The floor's platform client talks HTTPS from this process.
        api_test::trust_test_certificates();
        std::printf("load average at start: %s\n", bench::load_averages().c_str());
        bench_run(repetitions, idle_seconds, counts).run();
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
