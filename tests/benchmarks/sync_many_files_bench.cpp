// First synchronisation of many small files from one device to another, side by side in one run:
//
//   kestrova-derav  two copies of the program on one account of the platform emulator: a folder
//                   of files (1-100 KiB, 100 to a subfolder) is moved into device A's synchronised
//                   folder; the time runs until every file is on device B with its content;
//   syncthing       the same folder moved into one of two Syncthing instances on loopback (the
//                   column is left out when Syncthing is not installed; syncthing_setup.sh
//                   installs it), which finds it through its own watcher, as our device does;
//   floor           the requests the program makes per file through the same emulator and
//                   nothing else (platform_floor.h): A's side makes the folders, checks and
//                   sends each file in one block-upload request, B's side follows the event
//                   stream, reads and downloads each file, both at once, each with as many
//                   transfers at a time as the program has transfer threads.
//
// Every column waits for its files the same way, and nothing else runs meanwhile: the request
// log is read once a run is over. The clients' outside hosts lead to a closed loopback port.
// Syncthing's figures are those of all its processes (`syncthing serve` runs a monitor and a
// worker).
//
// Each count is run `repetitions` times, each run on a fresh emulator and fresh devices; the
// smallest and median times, the time per file, the ratios of the medians and the machine's load
// are printed, with the platform requests both devices made per file (from the emulator's request
// log, by kind, in the first run of each count) and where the time went as the emulator saw it:
// each kind's time there, how many of each device's requests it held at once, the hand-over from
// A's upload to B's read and download, and the emulator's own CPU under each column. Then, with
// the largest count synchronised, the CPU time of both devices over an idle minute, against the
// two Syncthing instances with the same files. KESTRO_BENCH_TRANSFERS=<n> gives the account and
// the floor n transfers at a time instead of the platform's 2. KESTRO_BENCH_OURS_ONLY=1 runs our
// column alone; KESTRO_BENCH_DETAIL=1 prints, for every run of ours, each device's CPU by thread
// and over time, the requests by kind with their answers and repeats, its log lines by kind and
// the time the host took from the cores; KESTRO_BENCH_KEEP_LOGS=<folder> copies the devices' logs
// of each run there. KESTRO_BENCH_IN_PLACE=1 puts our column's files in device A's folder before
// both devices start, and times from their start; KESTRO_BENCH_MAX_KIB=<n> makes the files 1 to n
// KiB.
// Run it pinned, as
// `taskset -c 0-3 sync_many_files_bench`: every process it starts shares those cores.
//
//   sync_many_files_bench [repetitions] [idle seconds] [file counts...]   (3 60 1000 10000)

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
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
const bool ours_only = switched_on("KESTRO_BENCH_OURS_ONLY");
const bool detailed = switched_on("KESTRO_BENCH_DETAIL");
// Our column with the files in device A's folder before both devices start (its first
// synchronisation sends them), timed from A's start; without it they are moved in.
const bool in_place = switched_on("KESTRO_BENCH_IN_PLACE");
// The largest file in KiB (100 unless set): a count as large as 100,000 fits smaller disks.
const std::uint64_t largest_kib = [] {
    const char* asked = std::getenv("KESTRO_BENCH_MAX_KIB");
    return asked ? std::max<std::uint64_t>(1, std::strtoull(asked, nullptr, 10)) : 100;
}();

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

// `count` files of 1 to 100 KiB of pseudo-random bytes in `folder`/batch/d-<k>/f-<i>.bin.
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

// The largest resident size the process reached, in MiB.
double peak_rss_mib(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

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
class emulator_load {
public:
    explicit emulator_load(const kestro_test::Emulator& emulator)
        : pid_(emulator_pid(emulator)), cpu_(pid_ ? bench::process_cpu_seconds(pid_) : 0) {}
    // The emulator's CPU seconds from here on (0 when its process is unknown).
    double cpu() const { return pid_ ? bench::process_cpu_seconds(pid_) - cpu_ : 0; }
    void print(const char* who, double seconds, int files) const {
        if (pid_ == 0) return;
        const double cpu = bench::process_cpu_seconds(pid_) - cpu_;
        std::printf("  emulator under %s: %.2f s of CPU in %.2f s (%.0f %% of one core, %.2f ms per file)\n", who, cpu,
                    seconds, 100.0 * cpu / seconds, 1000.0 * cpu / files);
    }

private:
    long pid_;
    double cpu_;
};

struct idle_figure {
    double cpu_a = 0, cpu_b = 0;
    double rss_a = 0, rss_b = 0;
};

// Each side with every process below it.
idle_figure measure_idle(long pid_a, long pid_b, int seconds) {
    idle_figure f;
    const double a = bench::tree_cpu_seconds(pid_a);
    const double b = bench::tree_cpu_seconds(pid_b);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    f.cpu_a = bench::tree_cpu_seconds(pid_a) - a;
    f.cpu_b = bench::tree_cpu_seconds(pid_b) - b;
    f.rss_a = bench::tree_rss_mib(pid_a);
    f.rss_b = bench::tree_rss_mib(pid_b);
    return f;
}

void print_idle(const char* who, const idle_figure& f, int seconds) {
    std::printf("  %-16s A cpu %6.3f s (%.3f %%) rss %6.1f MiB   B cpu %6.3f s (%.3f %%) rss %6.1f MiB\n", who,
                f.cpu_a, 100.0 * f.cpu_a / seconds, f.rss_a, f.cpu_b, 100.0 * f.cpu_b / seconds, f.rss_b);
}

class bench_run {
public:
    bench_run(int repetitions, int idle_seconds, std::vector<int> counts)
        : repetitions_(repetitions), idle_seconds_(idle_seconds), counts_(std::move(counts)) {}

    void run() {
        const bool with_syncthing = !ours_only && bench::syncthing_pair::available();
        const bool with_floor = !ours_only;
        if (ours_only) std::printf("KESTRO_BENCH_OURS_ONLY: the syncthing and floor columns are left out\n");
        else if (!with_syncthing) std::printf("syncthing is not installed: its column is left out (syncthing_setup.sh)\n");
        std::map<int, double> ours_per_file;
        for (std::size_t c = 0; c < counts_.size(); ++c) {
            const int count = counts_[c];
            const bool last_count = c + 1 == counts_.size();
            std::vector<double> ours, theirs, floor;
            ours_cpu_.clear();
            theirs_cpu_.clear();
            const std::string load_before = bench::load_averages();
            for (int r = 0; r < repetitions_; ++r) {
                const bool idle = last_count && r + 1 == repetitions_;
                ours.push_back(program_run(count, idle, r == 0 || detailed));
                if (with_syncthing) theirs.push_back(syncthing_run(count, idle));
                if (with_floor) floor.push_back(floor_run(count));
                char theirs_text[64] = "";
                if (with_syncthing) std::snprintf(theirs_text, sizeof theirs_text, ", syncthing %.2f s", theirs.back());
                char floor_text[64] = "";
                if (with_floor) std::snprintf(floor_text, sizeof floor_text, ", floor %.2f s", floor.back());
                std::printf("  run %d of %d files: kestrova-derav %.2f s%s%s (load %s)\n", r + 1, count,
                            ours.back(), theirs_text, floor_text, bench::load_averages().c_str());
                std::fflush(stdout);
            }
            const auto [ours_min, ours_median] = min_median(ours);
            const auto [theirs_min, theirs_median] = min_median(theirs);
            const auto [floor_min, floor_median] = min_median(floor);
            ours_per_file[count] = 1000.0 * ours_median / count;
            std::printf("first sync of %d files of 1-%d KiB%s, device to device (%d runs; load before %s, after %s)\n",
                        count, static_cast<int>(largest_kib), in_place ? ", in place at start" : "", repetitions_,
                        load_before.c_str(), bench::load_averages().c_str());
            const auto line = [count](const char* who, double min, double median) {
                std::printf("  %-30s min %8.2f s  median %8.2f s  (%.2f ms per file)\n", who, min, median,
                            1000.0 * median / count);
            };
            line("kestrova-derav", ours_min, ours_median);
            if (with_syncthing) line("syncthing", theirs_min, theirs_median);
            if (with_floor)
                line(("floor, " + std::to_string(transfer_threads) + " at a time").c_str(), floor_min, floor_median);
            if (with_syncthing)
                std::printf("  ratio of medians kestrova-derav / syncthing %.2f\n", ours_median / theirs_median);
            if (with_floor) std::printf("  ratio of medians kestrova-derav / floor %.2f\n", ours_median / floor_median);
            // CPU of both sides from the move to the last file, all their processes.
            const auto [oc_min, oc_median] = min_median(ours_cpu_);
            const auto [tc_min, tc_median] = min_median(theirs_cpu_);
            std::printf("  CPU per file, both devices: kestrova-derav min %.2f ms median %.2f ms", 1000.0 * oc_min / count,
                        1000.0 * oc_median / count);
            if (with_syncthing)
                std::printf(", syncthing min %.2f ms median %.2f ms, ratio of medians %.2f", 1000.0 * tc_min / count,
                            1000.0 * tc_median / count, oc_median / std::max(tc_median, 1e-9));
            std::printf("\n");
            std::fflush(stdout);
        }
        if (ours_per_file.size() > 1)
            std::printf("time per file of kestrova-derav from %d to %d files: %.2f ms -> %.2f ms (ratio %.2f)\n",
                        ours_per_file.begin()->first, ours_per_file.rbegin()->first, ours_per_file.begin()->second,
                        ours_per_file.rbegin()->second, ours_per_file.rbegin()->second / ours_per_file.begin()->second);
        if (idle_ours_) {
            std::printf("idle for %d s with %d synchronised files\n", idle_seconds_, counts_.back());
            print_idle("kestrova-derav", *idle_ours_, idle_seconds_);
            if (idle_theirs_) print_idle("syncthing", *idle_theirs_, idle_seconds_);
        }
    }

private:
    double program_run(int count, bool measure_idle_after, bool print_requests) {
        kestro_test::Emulator emulator;
        set_transfer_threads(emulator);
        const std::string dir = kestro_test::make_temp_dir("devices");
        reliability::client_process a(dir + "/a"), b(dir + "/b");
        for (reliability::client_process* device : {&a, &b}) {
            const std::string error = device->configure(emulator.port(), "alice", "secret");
            if (!error.empty()) fail("setup tool: " + error);
        }
        const file_set set = stage_files(dir + "/a/stage", count);
        if (in_place) {
            QDir().mkpath(QString::fromStdString(a.sync_root()));
            move_into(dir + "/a/stage", a.sync_root());
        }
        if (!in_place) {
            a.start();
            b.start();
            // Both pipelines run once a file made on each side has reached the other.
            probe(a, b, "probe-a.txt");
            probe(b, a, "probe-b.txt");
        }
        request_tally requests(emulator);
        const emulator_load load(emulator);
        const std::string log_a = a.folder() + "/home/.local/share/Kestrova Derav/Logs/log.txt";
        const std::string log_b = b.folder() + "/home/.local/share/Kestrova Derav/Logs/log.txt";
        const std::streamoff log_a_from = bench::file_size(log_a), log_b_from = bench::file_size(log_b);
        const double moved_in_place = monotonic_seconds();
        const auto started_in_place = std::chrono::steady_clock::now();
        if (in_place) {
            a.start();
            b.start();
        }
        const bench::thread_sample threads_a = bench::sample_threads(a.pid()), threads_b = bench::sample_threads(b.pid());
        const bench::core_times cores_before = bench::sample_own_cores();
        // (seconds since the move, A's CPU, B's CPU), about every 100 ms.
        std::vector<std::array<double, 3>> cpu_over_time;
        const long pid_a = a.pid(), pid_b = b.pid();
        const auto start = in_place ? started_in_place : std::chrono::steady_clock::now();
        // The fixed reference work about once a second, timed in this thread.
        std::vector<double> reference_ms;
        // B's threads where they are at each look, counted over the looks at which B used less
        // than a fifth of a core since the one before (B waiting with files still to come).
        std::map<std::string, int> b_waits;
        int b_wait_looks = 0;
        const auto look = [&] {
            cpu_over_time.push_back({bench::seconds_since(start), bench::process_cpu_seconds(pid_a),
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
        const double cpu_before =
            in_place ? 0 : bench::tree_cpu_seconds(a.pid()) + bench::tree_cpu_seconds(b.pid());
        const double moved = in_place ? moved_in_place : monotonic_seconds();
        if (detailed) look();
        if (!in_place) move_into(dir + "/a/stage", a.sync_root());
        const double seconds =
            wait_for_all(b.sync_root(), set, start, "kestrova-derav", detailed ? std::function<void()>(look) : nullptr);
        const double arrived = monotonic_seconds();
        const double cpu = bench::tree_cpu_seconds(a.pid()) + bench::tree_cpu_seconds(b.pid()) - cpu_before;
        const bench::thread_sample threads_a_end = bench::sample_threads(pid_a);
        const bench::thread_sample threads_b_end = bench::sample_threads(pid_b);
        const bench::core_times cores_after = bench::sample_own_cores();
        ours_cpu_.push_back(cpu);
        std::printf("  both devices: %.2f s of CPU (%.2f ms per file), peak resident A %.1f MiB, B %.1f MiB\n", cpu,
                    1000.0 * cpu / count, peak_rss_mib(pid_a), peak_rss_mib(pid_b));
        load.print("kestrova-derav", seconds, count);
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
            requests.print_per_second(moved);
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
            requests.print_timeline(moved, arrived);
        }
        if (measure_idle_after) {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            idle_ours_ = measure_idle(a.pid(), b.pid(), idle_seconds_);
        }
        if (!a.stop() || !b.stop()) fail("a device did not end cleanly");
        return seconds;
    }

    // Each device's share of a core per second from the move on, and the last second it was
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

    double syncthing_run(int count, bool measure_idle_after) {
        const std::string dir = kestro_test::make_temp_dir("syncthing");
        bench::syncthing_pair pair(dir);
        if (!pair.error().empty()) fail(pair.error());
        const file_set set = stage_files(dir + "/stage", count);
        const double cpu_before = bench::tree_cpu_seconds(pair.pid(0)) + bench::tree_cpu_seconds(pair.pid(1));
        const auto start = std::chrono::steady_clock::now();
        move_into(dir + "/stage", pair.folder(0));
        const double seconds = wait_for_all(pair.folder(1), set, start, "syncthing");
        const double cpu = bench::tree_cpu_seconds(pair.pid(0)) + bench::tree_cpu_seconds(pair.pid(1)) - cpu_before;
        theirs_cpu_.push_back(cpu);
        std::printf("  both syncthing instances: %.2f s of CPU (%.2f ms per file)\n", cpu, 1000.0 * cpu / count);
        check_contents(pair.folder(1), set, "syncthing");
        if (measure_idle_after) {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            idle_theirs_ = measure_idle(pair.pid(0), pair.pid(1), idle_seconds_);
        }
        return seconds;
    }

    // The floor: the program's requests per file and nothing else, through a fresh emulator.
    double floor_run(int count) {
        kestro_test::Emulator emulator;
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
        bench::platform_floor floor(emulator.base_url(), client.get_token(), account.first->roots.front(),
                                    dir + "/down/batch", transfer_threads);
        const emulator_load load(emulator);
        const auto start = std::chrono::steady_clock::now();
        const std::string error = floor.run("batch", files, latest["latest"].toVariant().toLongLong());
        const double seconds = bench::seconds_since(start);
        if (!error.empty()) fail("floor: " + error);
        load.print("the floor", seconds, count);
        check_contents(dir + "/down", set, "the floor");
        return seconds;
    }

    int repetitions_;
    int idle_seconds_;
    std::vector<int> counts_;
    std::optional<idle_figure> idle_ours_;
    std::optional<idle_figure> idle_theirs_;
    std::vector<double> ours_cpu_, theirs_cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
        std::vector<int> counts;
        for (int i = 3; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
        if (counts.empty()) counts = {1000, 10000};
        logger::instance()->set_level(loglevel::none);
        bench::point_outside_hosts_at_closed_port();
        std::printf("load average at start: %s\n", bench::load_averages().c_str());
        bench_run(repetitions, idle_seconds, counts).run();
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
