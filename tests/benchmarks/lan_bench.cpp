// The download of a 100 MiB file rebuilt from a LAN peer (two clients on the loopback
// interface, one holding the file) against fetching the same bytes from the platform emulator
// the way the block download asks for them: ranged requests of 10 MiB over one connection,
// made by the curl command line. Wall time and CPU time (the LAN figure counts both clients;
// the curl figure counts curl, not the emulator), min and median of the runs.
//
//   lan_bench [repetitions] [size in MiB]
#include "bench_stats.h"
#include "transfers/block_test_support.h"
#include "transfers/lan_test_support.h"

#include "core/logger.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <boost/timer/timer.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>


namespace {

using namespace transfers_test;

// Both fields are in seconds. CPU time is summed over threads, so it can be larger than the wall
// time when several of them work at once.
struct times {
    double wall = 0;
    double cpu = 0;
};

// Boost counts in nanoseconds, so 2,500,000,000 becomes 2.5 s. On POSIX its user and system times
// also include child processes already waited for, which is how curl's own CPU gets into the
// result of curl_ranges. The timer keeps running, so call this right after the measured work.
times measured(const boost::timer::cpu_timer& timer) {
    const auto elapsed = timer.elapsed();
    return {elapsed.wall / 1e9, (elapsed.user + elapsed.system) / 1e9};
}

// Leaves through std::exit, which does not unwind the stack: destructors of locals and the
// teardown at the end of main do not run on this path.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "lan_bench: %s\n", what);
    std::exit(1);
}

// The curl command line; its output. Exits the benchmark when curl fails.
QByteArray curl(const QStringList& arguments) {
    QProcess process;
    // With --fail an HTTP status of 400 or more becomes a non-zero exit code; without it an error
    // page would come back as if it were the answer.
    process.start("curl", QStringList{"-sS", "--http1.1", "--fail"} + arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", process.readAllStandardError().constData());
        fail("curl failed");
    }
    return process.readAllStandardOutput();
}

// The file put on the emulator through the block upload; its identifier.
std::string upload(const kestro_test::Emulator& emulator, const std::string& content, const QString& token) {
    const QString base = QString::fromStdString(emulator.base_url());
    const std::string md5 = md5_of(content);
    // The same key goes into the pre-check as "task" and ends the upload address below, so the two
    // requests speak of one task.
    const QString key(32, 'b');
    const QJsonObject check{{"md5", QString::fromStdString(md5)}, {"task", key}, {"parentFolder", "0"},
                            {"name", "bench.bin"}, {"size", QString::number(content.size())}};
    QProcess probe;
    // Run without the helper above, because here the status itself is the answer: the body is
    // dropped and -w prints only the code. 404 is the one reply that lets the upload go on.
    probe.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Authorization: Bearer " + token, "-H",
                         "Content-Type: application/json", "-d",
                         QJsonDocument(check).toJson(QJsonDocument::Compact), base + "/api/sync/check"});
    if (!probe.waitForFinished(60000) || probe.readAllStandardOutput() != "404") fail("pre-check refused");

    // Stream: the new-file header, then the content in add records of at most 10 MiB, then the end.
    std::string stream;
    // Appends the lowest `bytes` bytes of the value, most significant first: put(9, 4) shifts by
    // 24, 16, 8 and 0 and gives 00 00 00 09.
    const auto put = [&stream](std::uint64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) stream.push_back(static_cast<char>(value >> shift));
    };
    // The 9 is the length of "bench.bin", written just before the name itself; a different name
    // needs a different number here and in the lookup at the end.
    put(0, 1), put(0, 4), put(9, 4);
    stream += "bench.bin";
    // Turns the 32 hex digits of the checksum into 16 raw bytes, two digits at a time: "0c"
    // becomes the single byte 0x0c.
    for (std::size_t i = 0; i < 32; i += 2) stream.push_back(static_cast<char>(std::stoi(md5.substr(i, 2), nullptr, 16)));
    put(content.size(), 8);
    // Each record carries its offset and length before its bytes. A content of 25 MiB gives
    // records at 0, 10 and 20 MiB, the last one 5 MiB long.
    for (std::uint64_t at = 0; at < content.size(); at += blockshandler::max_range_length) {
        const std::uint64_t length = std::min<std::uint64_t>(blockshandler::max_range_length, content.size() - at);
        put(0, 1), put(at, 8), put(length, 4);
        stream.append(content, at, length);
    }
    stream.push_back('\xff');
    const std::string stream_path = kestro_test::make_temp_dir("lan-bench") + "/stream";
    kestro_test::write_file(stream_path, stream);
    // The empty "Expect:" stops curl from sending that header and pausing for a 100 Continue
    // before the body.
    curl({"-o", "/dev/null", "-X", "PUT", "-T", QString::fromStdString(stream_path), "-H", "Token: " + token, "-H",
          "Content-Type: application/octet-stream", "-H", "Expect:", base + "/api/sync/upload/" + key});

    // The upload's answer is thrown away, so the identifier is looked up by name in the account's
    // first root folder. Going through toVariant gives text whether the JSON holds an identifier
    // as a number or as a string.
    const auto account = QJsonDocument::fromJson(curl({"-H", "Authorization: Bearer " + token, base + "/api/account"}));
    const QString root = account.object()["roots"].toArray().first().toVariant().toString();
    const auto listing = QJsonDocument::fromJson(
        curl({"-H", "Authorization: Bearer " + token, base + "/api/folder/" + root + "?depth=0"}));
    for (const auto file : listing.object()["content"].toObject()["files"].toArray())
        if (file.toObject()["name"].toString() == "bench.bin")
            return file.toObject()["id"].toVariant().toString().toStdString();
    fail("uploaded file not listed");
}

// The same bytes as the block download asks for them: 10 MiB ranges over one connection.
times curl_ranges(const kestro_test::Emulator& emulator, const std::string& file_id, std::uint64_t size,
                  const QString& token) {
    QStringList arguments;
    const QString url = QString::fromStdString(emulator.base_url() + "/api/file/" + file_id + "/download");
    for (std::uint64_t at = 0; at < size; at += blockshandler::max_range_length) {
        // HTTP ranges include their last byte, hence the -1: the first range is 0-10485759 and the
        // next starts at 10485760. The min cuts the last range at the end of the file.
        const std::uint64_t last = std::min<std::uint64_t>(size, at + blockshandler::max_range_length) - 1;
        // --next begins a new request with its own options, so the header, range and output are
        // repeated for each one. All stay in one curl process, which lets it keep the connection
        // open between them.
        if (at > 0) arguments << "--next";
        arguments << "-sS" << "--http1.1" << "-o" << "/dev/null" << "-H" << "Authorization: Bearer " + token << "-r"
                  << QString("%1-%2").arg(at).arg(last) << url;
    }
    // Started after the arguments are built; what it measures includes starting the curl process.
    boost::timer::cpu_timer timer;
    curl(arguments);
    return measured(timer);
}

// Rebuilds the file once from an empty temporary file, so that no run profits from the one before.
// The number 77 has to match the one main shares the held file under. The api object serves the
// same content from memory and counts what is asked of it, which shows how much did not come from
// the peer.
times lan_rebuild(const std::string& content, const std::string& dir, std::uint64_t* ranged_bytes) {
    remote_file_api api(content);
    lan_test::shared_recording_timer progress;
    const std::string temp = dir + "/temp";
    kestro_test::write_file(temp, "");
    const auto plan = blockshandler::generate_download_actions({}, block_md5s_of(content), temp, content.size(), 77, api);
    if (!plan) fail("no plan");
    // The block checksums and the plan are computed before this point and stay out of the figures.
    // Both LAN clients live in this process, so its CPU time covers the sender as well as the
    // receiver.
    boost::timer::cpu_timer timer;
    const int result =
        blockshandler::build_file(temp, temp, md5_of(content), content.size(), &*plan, 77, &api, &progress, false);
    const times spent = measured(timer);
    if (result != blockshandler::build_done) fail("the LAN rebuild failed");
    *ranged_bytes = api.bytes_fetched();
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    // The sandbox outlives the inner block: the emulator, the clients and the application object
    // are gone before its removal.
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        // Text that is not a number reads as 0 and is raised to 1, so it gives one run and not the
        // default of 5.
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
        const std::uint64_t size = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 100) * MiB;
        logger::instance()->set_level(loglevel::none);
        const std::string content = random_bytes(size, 2024);
        const std::string dir = kestro_test::make_temp_dir("lan-bench");

        kestro_test::Emulator emulator;
        const auto auth = QJsonDocument::fromJson(curl({"-H", "Content-Type: application/json", "-d",
                                                        R"({"user":"alice","password":"secret"})",
                                                        QString::fromStdString(emulator.base_url() + "/api/auth")}));
        const QString token = auth.object()["token"].toString();
        const std::string file_id = upload(emulator, content, token);

        // Two clients of one group on the loopback interface; the first holds the file.
        plat::set_lan_interface_address(lan_test::loopback);
        // Both clients get the same group key, group address and port.
        const int port = lan_test::free_udp_port();
        const std::string group = lan_test::unique_group_key();
        auto shared = std::make_shared<lan_test::shared_files_double>();
        kestro_test::write_file(dir + "/held.bin", content);
        shared->add(77, dir + "/held.bin", content.size());
        seam<lan_shared_files>::install(shared);
        lan_manager holder;
        lan_manager downloader;
        if (!holder.start(group, "holder", true, true, lan_test::group_address, port) ||
            !downloader.start(group, "downloader", false, true, lan_test::group_address, port))
            fail("LAN sharing did not start");
        // The source is built on the address of `downloader`, which must therefore outlive its
        // use.
        seam<lan_block_source>::install(std::make_shared<lan_manager_source>(&downloader));

        std::vector<double> lan_wall, lan_cpu, curl_wall, curl_cpu;
        std::uint64_t ranged_total = 0;
        // The two ways take turns within each round, so a change in the machine's load touches
        // both and not just one.
        for (int i = 0; i < repetitions; ++i) {
            std::uint64_t ranged = 0;
            const times lan = lan_rebuild(content, dir, &ranged);
            // Summed over all runs; anything above 0 means the LAN times include bytes that did
            // not come from the peer.
            ranged_total += ranged;
            lan_wall.push_back(lan.wall);
            lan_cpu.push_back(lan.cpu);
            const times reference = curl_ranges(emulator, file_id, size, token);
            curl_wall.push_back(reference.wall);
            curl_cpu.push_back(reference.cpu);
        }
        const auto [lw_min, lw_med] = min_median(lan_wall);
        const auto [lc_min, lc_med] = min_median(lan_cpu);
        const auto [cw_min, cw_med] = min_median(curl_wall);
        const auto [cc_min, cc_med] = min_median(curl_cpu);
        const double mib = static_cast<double>(size) / MiB;
        std::printf("%.0f MiB, %d runs each\n", mib, repetitions);
        // The rate uses the median wall time: 100 MiB in 0.50 s prints 200.0 MiB/s.
        std::printf("  LAN rebuild from a peer : wall min %.2f s median %.2f s (%.1f MiB/s), CPU min %.2f s median %.2f s\n",
                    lw_min, lw_med, mib / lw_med, lc_min, lc_med);
        std::printf("  curl, 10 MiB ranges     : wall min %.2f s median %.2f s (%.1f MiB/s), CPU min %.2f s median %.2f s\n",
                    cw_min, cw_med, mib / cw_med, cc_min, cc_med);
        // Above 1 the LAN rebuild is the slower or costlier one: medians of 0.60 s and 0.30 s
        // print 2.0.
        std::printf("  ratio LAN/curl (medians): wall %.1f, CPU %.1f\n", lw_med / cw_med, lc_med / cc_med);
        std::printf("  bytes the LAN rebuilds fetched by ranged requests instead: %llu\n",
                    static_cast<unsigned long long>(ranged_total));
        // The seams are reset while the downloader still exists, before either client is stopped.
        seams::reset_all();
        downloader.stop();
        holder.stop();
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
