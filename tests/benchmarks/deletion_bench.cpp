// Deletions made elsewhere reaching a device, side by side with Syncthing in one run.
//
// Ours: the program runs as a device of alice's account against the emulator (plain HTTP on
// the loopback interface); a folder of 1,000 files (1-4 KiB) and one 1 GiB file are put on the
// platform and waited for on the device; then the folder is deleted on the platform and the
// time from the delete call until it is gone from the device's disk is taken, then the same for
// the 1 GiB file. Syncthing (when installed: `apt-get install -y syncthing`): two instances on
// loopback share one folder; the same folder and file are put in the first and waited for in
// the second, then removed in the first (the first told to scan at once, as the platform tells
// our device), and the time from the removal until they are gone from the second is taken: both
// clocks start when the deletion is asked. Without Syncthing its column is left out. Each round
// uses new names; min and median of the rounds. The programs' outside hosts lead to a closed
// loopback port.
//
//   deletion_bench [rounds] [syncthing]   (files go to $TMPDIR; about 5 GiB at a time; with
//   "syncthing", its column only)

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "core/logger.h"
#include "reliability/client_process.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "bench_stats.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr int file_count = 1000;
constexpr std::uint64_t big_size = 1024 * MiB;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "deletion_bench: %s\n", what.c_str());
    std::exit(1);
}

// Waits until `done` holds, polling every 10 ms; the seconds it took. Fails after `limit`.
double wait_for(const std::function<bool()>& done, const std::string& what, double limit = 1200) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (bench::seconds_since(start) > limit) fail("timed out waiting for " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return bench::seconds_since(start);
}

// Waits until `done` holds or `limit` seconds have passed; whether it holds.
bool wait_until(const std::function<bool()>& done, double limit) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (bench::seconds_since(start) > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int regular_files_in(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string().rfind("f-", 0) == 0) ++count;
    return count;
}

bool has_size(const std::string& path, std::uint64_t size) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size;
}

bool gone(const std::string& path) {
    std::error_code ec;
    return !fs::exists(path, ec);
}

// The source content: 1,000 small files and the big one, written once.
struct source_content {
    explicit source_content(const std::string& dir) : folder(dir + "/many"), big(dir + "/big.bin") {
        fs::create_directories(folder);
        for (int i = 0; i < file_count; ++i) {
            const std::uint64_t size = 1024 + static_cast<std::uint64_t>(i * 3079) % (3 * 1024);
            if (!bench::write_random_file(folder + "/f-" + std::to_string(i) + ".bin", size, i + 1))
                fail("cannot write the small files");
        }
        if (!bench::write_random_file(big, big_size, 4242)) fail("cannot write the big file");
    }
    std::string folder;
    std::string big;
};

struct figures {
    std::vector<double> folder;
    std::vector<double> big;
    std::vector<double> written;  // ours only
};

// --- ours ---

class ours {
public:
    ours(const source_content& source, const std::string& dir) : source_(source), device_(dir + "/device") {
        fs::create_directories(dir + "/device");
        client_ = api_test::signed_in_client(emulator_, "alice");
        const auto account = client_.get_account_infos();
        if (!account.first) fail("no account");
        const auto folder = client_.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
        if (!folder.first) fail("no synchronised folder");
        synced_id_ = folder.first->id;
        root_id_ = account.first->roots.front();
        const std::string error = device_.configure(emulator_.port(), "alice", "secret");
        if (!error.empty()) fail("setup tool: " + error);
        device_.start();
    }
    ~ours() { device_.stop(); }

    void round(int r, figures& out) {
        const std::string folder_name = "many-" + std::to_string(r);
        const std::string big_name = "big-" + std::to_string(r) + ".bin";
        const auto folder = client_.create_folder(folder_name, synced_id_, true, nullptr, true);
        if (!folder.first) fail("cannot create " + folder_name);
        for (const auto& entry : fs::directory_iterator(source_.folder))
            if (!client_.upload_whole_file(entry.path().string(), folder.first->id, true))
                fail("cannot put " + entry.path().string());
        const std::string big_copy = source_.big + "." + std::to_string(r);
        fs::copy_file(source_.big, big_copy);
        fs::rename(big_copy, fs::path(big_copy).parent_path() / big_name);
        const std::string big_source = (fs::path(big_copy).parent_path() / big_name).string();
        const auto big = client_.upload_whole_file(big_source, synced_id_, true);
        fs::remove(big_source);
        if (!big) fail("cannot put the big file");

        const std::string local_folder = device_.sync_root() + "/" + folder_name;
        const std::string local_big = device_.sync_root() + "/" + big_name;
        wait_for([&] { return has_size(local_big, big_size); }, "the device to receive the big file");
        // The folder's deletion is timed whatever it holds; a file that never came is told.
        if (!wait_until([&] { return regular_files_in(local_folder) == file_count; }, 300))
            std::printf("  round %d: the device received %d of the %d files\n", r, regular_files_in(local_folder),
                        file_count);
        // Whatever follows the downloads settles first.
        std::this_thread::sleep_for(std::chrono::seconds(5));

        // Both columns' clocks start when the deletion is asked: before the call here, before
        // the removal there.
        const auto deleted = std::chrono::steady_clock::now();
        if (client_.delete_folder(folder.first->id) != API_OK) fail("cannot delete " + folder_name);
        const std::string written_name = "written-" + std::to_string(r) + ".txt";
        kestro_test::write_file(device_.sync_root() + "/" + written_name, "written during the deletion");
        double folder_seconds = -1, written_seconds = -1;
        // The platform is asked four times a second, and only once the folder is gone: while
        // its clock runs this column does no more work than Syncthing's.
        auto asked = deleted;
        wait_for(
            [&] {
                if (folder_seconds < 0 && gone(local_folder)) folder_seconds = bench::seconds_since(deleted);
                if (folder_seconds >= 0 && written_seconds < 0 && bench::seconds_since(asked) >= 0.25) {
                    asked = std::chrono::steady_clock::now();
                    if (client_.get_file_by_path(root_id_, "Kestrova Derav/" + written_name).first)
                        written_seconds = bench::seconds_since(deleted);
                }
                return folder_seconds >= 0 && written_seconds >= 0;
            },
            "the folder to go and the written file to arrive", 600);
        out.folder.push_back(folder_seconds);
        out.written.push_back(written_seconds);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto big_deleted = std::chrono::steady_clock::now();
        client_.delete_file(big->id, nullptr);
        wait_for([&] { return gone(local_big); }, "the big file to go", 600);
        out.big.push_back(bench::seconds_since(big_deleted));
        std::printf("  round %d, ours: folder %.2f s, 1 GiB file %.2f s, file written meanwhile %.2f s\n", r,
                    out.folder.back(), out.big.back(), out.written.back());
    }

private:
    const source_content& source_;
    kestro_test::Emulator emulator_;
    apifunctions client_;
    std::int64_t synced_id_ = 0;
    std::int64_t root_id_ = 0;
    reliability::client_process device_;
};

// --- Syncthing ---

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) fail("syncthing configuration without " + from);
    return text.replace(at, from.size(), to);
}

class syncthing_instance {
public:
    syncthing_instance(const std::string& home, int gui_port, int listen_port)
        : home_(home), gui_port_(gui_port), listen_port_(listen_port) {
        QProcess generate;
        generate.start("syncthing", {"generate", "--home=" + QString::fromStdString(home), "--no-default-folder"});
        if (!generate.waitForFinished(60000) || generate.exitCode() != 0) fail("syncthing generate");
        std::string config = read_text(home + "/config.xml");
        std::smatch match;
        if (!std::regex_search(config, match, std::regex("<device id=\"([A-Z0-9-]+)\""))) fail("no device id");
        id_ = match[1];
        if (!std::regex_search(config, match, std::regex("<apikey>([^<]+)</apikey>"))) fail("no api key");
        key_ = match[1];
        config = replaced(config, "<address>127.0.0.1:8384</address>",
                          "<address>127.0.0.1:" + std::to_string(gui_port) + "</address>");
        config = replaced(config, "<listenAddress>default</listenAddress>",
                          "<listenAddress>tcp://127.0.0.1:" + std::to_string(listen_port) + "</listenAddress>");
        for (const char* setting : {"globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled", "natEnabled",
                                    "startBrowser", "crashReportingEnabled"})
            config = replaced(config, std::string("<") + setting + ">true<", std::string("<") + setting + ">false<");
        config = replaced(config, "<urAccepted>0</urAccepted>", "<urAccepted>-1</urAccepted>");
        config = replaced(config, "<autoUpgradeIntervalH>12<", "<autoUpgradeIntervalH>0<");
        write_text(home + "/config.xml", config);

        process_.setStandardOutputFile(QString::fromStdString(home + "/log"));
        process_.setStandardErrorFile(QString::fromStdString(home + "/log"), QIODevice::Append);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STNOUPGRADE", "1");
        process_.setProcessEnvironment(env);
        process_.start("syncthing", {"serve", "--home=" + QString::fromStdString(home), "--no-browser",
                                     "--no-restart", "--no-upgrade"});
        if (!process_.waitForStarted(10000)) fail("syncthing did not start");
        if (!wait_until([&] { return rest("GET", "/rest/system/ping").find("pong") != std::string::npos; }, 60)) {
            const std::string log = read_text(home + "/log");
            fail("syncthing does not answer on port " + std::to_string(gui_port) + "; the end of its log:\n" +
                 log.substr(log.size() > 4000 ? log.size() - 4000 : 0));
        }
    }
    ~syncthing_instance() {
        process_.terminate();
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished(5000);
    }

    // One REST call; the reply body (empty when it failed).
    std::string rest(const std::string& method, const std::string& path, const std::string& body = {}) const {
        QStringList args{"-sS", "-X", QString::fromStdString(method), "-H", "X-API-Key: " + QString::fromStdString(key_),
                         "http://127.0.0.1:" + QString::number(gui_port_) + QString::fromStdString(path)};
        if (!body.empty()) args << "-H" << "Content-Type: application/json" << "--data" << QString::fromStdString(body);
        QProcess curl;
        curl.start("curl", args);
        if (!curl.waitForFinished(30000) || curl.exitCode() != 0) return {};
        return curl.readAllStandardOutput().toStdString();
    }

    void add_peer(const syncthing_instance& other) {
        rest("POST", "/rest/config/devices",
             R"({"deviceID":")" + other.id_ + R"(","name":"peer","addresses":["tcp://127.0.0.1:)" +
                 std::to_string(other.listen_port_) + R"("]})");
    }

    void share(const std::string& folder, const syncthing_instance& other) {
        rest("POST", "/rest/config/folders",
             R"({"id":"bench","label":"bench","path":")" + folder + R"(","type":"sendreceive","devices":[{"deviceID":")" +
                 id_ + R"("},{"deviceID":")" + other.id_ +
                 R"("}],"fsWatcherEnabled":true,"fsWatcherDelayS":1,"rescanIntervalS":3600})");
    }

    // Asks for a scan without waiting: the call returns only once the scan is over.
    void scan() const {
        QProcess::startDetached("curl", {"-sS", "-o", "/dev/null", "-X", "POST", "-H",
                                         "X-API-Key: " + QString::fromStdString(key_),
                                         "http://127.0.0.1:" + QString::number(gui_port_) +
                                             "/rest/db/scan?folder=bench"});
    }

private:
    std::string home_;
    int gui_port_;
    int listen_port_;
    std::string id_;
    std::string key_;
    QProcess process_;
};

// A loopback port nothing listens on now, as the kernel picks it: a port fixed in advance can
// be in use by another program on a shared machine.
int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class syncthing_pair {
public:
    syncthing_pair(const source_content& source, const std::string& dir)
        : source_(source),
          folder_a_(dir + "/st-a-folder"),
          folder_b_(dir + "/st-b-folder"),
          a_(dir + "/st-a", free_port(), free_port()),
          b_(dir + "/st-b", free_port(), free_port()) {
        fs::create_directories(folder_a_);
        fs::create_directories(folder_b_);
        a_.add_peer(b_);
        b_.add_peer(a_);
        a_.share(folder_a_, b_);
        b_.share(folder_b_, a_);
    }

    void round(int r, figures& out) {
        const std::string folder_name = "many-" + std::to_string(r);
        const std::string big_name = "big-" + std::to_string(r) + ".bin";
        fs::copy(source_.folder, folder_a_ + "/" + folder_name);
        fs::copy_file(source_.big, folder_a_ + "/" + big_name);
        a_.scan();
        const std::string there_folder = folder_b_ + "/" + folder_name;
        const std::string there_big = folder_b_ + "/" + big_name;
        wait_for([&] { return regular_files_in(there_folder) == file_count && has_size(there_big, big_size); },
                 "syncthing to bring round " + std::to_string(r));
        std::this_thread::sleep_for(std::chrono::seconds(5));

        const auto start_folder = std::chrono::steady_clock::now();
        fs::remove_all(folder_a_ + "/" + folder_name);
        a_.scan();
        wait_for([&] { return gone(there_folder); }, "syncthing to remove the folder", 600);
        out.folder.push_back(bench::seconds_since(start_folder));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto start_big = std::chrono::steady_clock::now();
        fs::remove(folder_a_ + "/" + big_name);
        a_.scan();
        wait_for([&] { return gone(there_big); }, "syncthing to remove the big file", 600);
        out.big.push_back(bench::seconds_since(start_big));
        std::printf("  round %d, syncthing: folder %.2f s, 1 GiB file %.2f s\n", r, out.folder.back(), out.big.back());
    }

private:
    const source_content& source_;
    std::string folder_a_;
    std::string folder_b_;
    syncthing_instance a_;
    syncthing_instance b_;
};

void print_row(const char* what, const std::vector<double>& values) {
    const auto [low, median] = min_median(values);
    std::printf("  %-44s min %7.2f s  median %7.2f s\n", what, low, median);
}

double load_average() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        logger::instance()->set_level(loglevel::none);
        bench::point_outside_hosts_at_closed_port();
        const std::string dir = kestro_test::make_temp_dir("deletion-bench");
        std::printf("preparing 1,000 small files and 1 GiB in %s (load %.1f)\n", dir.c_str(), load_average());
        const source_content source(dir + "/source");

        const bool syncthing_only = argc > 2 && std::string(argv[2]) == "syncthing";
        figures mine;
        if (!syncthing_only) {
            ours device(source, dir + "/ours");
            for (int r = 0; r < rounds; ++r) device.round(r, mine);
        }
        figures theirs;
        const bool with_syncthing = !QStandardPaths::findExecutable("syncthing").isEmpty();
        if (with_syncthing) {
            syncthing_pair pair(source, dir + "/syncthing");
            for (int r = 0; r < rounds; ++r) pair.round(r, theirs);
        }

        std::printf("deletion on the other side until gone here, %d rounds (load %.1f)\n", rounds, load_average());
        if (!syncthing_only) print_row("kestrova-derav: folder of 1,000 files", mine.folder);
        if (with_syncthing) print_row("syncthing: folder of 1,000 files", theirs.folder);
        if (!syncthing_only) print_row("kestrova-derav: one 1 GiB file", mine.big);
        if (!syncthing_only) print_row("kestrova-derav: file written during the folder's", mine.written);
        if (with_syncthing) print_row("syncthing: one 1 GiB file", theirs.big);
        if (with_syncthing && !syncthing_only) {
            const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
                return min_median(a).second / min_median(b).second;
            };
            std::printf("  ratio of medians: folder %.2f, 1 GiB file %.2f (target <= 1.5)\n",
                        ratio(mine.folder, theirs.folder), ratio(mine.big, theirs.big));
        } else if (!with_syncthing) {
            std::printf("  syncthing is not installed: its column is left out\n");
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
