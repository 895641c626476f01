// Block uploads and downloads of the platform client against the platform emulator on the
// loopback interface (over HTTPS, as the standard tools beside it; KESTRO_BENCH_PLAIN_HTTP=1
// for plain HTTP), side by side with standard tools moving the same bytes.
//
// Signing: everything the upload of a 1 GiB file changed in one 64 KiB sub-block computes
// before it sends (the file's MD5, its block MD5s, the pre-check, the platform's signatures of
// the changed block, the plan and its records) against `md5sum` of the same file.
// Delta: the bytes that travel when a 1 GiB file changes one byte in place (the whole upload
// body: header, copy records, add records, end byte; target 80 KiB), and when 100 bytes are
// inserted at the start of a 100 MiB file (decoded from the emulator's request log). Then the
// receiver's side of the one-byte edit: the CPU seconds of the download that applies it over
// the receiver's copy of the version before (whose digests the receiver knows, as it does after
// having downloaded or sent that version) against the CPU seconds of one `md5sum` of the file
// (target 2x); as many times with nothing known, as after a restart. edit_receiver_bench takes
// the same through the running program.
// Throughput: a new 1 GiB upload against `md5sum` of the file beside `curl -T` of the same
// stream, both at once (the file read and hashed while bytes go out, as the client overlaps
// them), and a 1 GiB download into a new local file against `curl | tee FILE | md5sum` (the
// bytes hashed and written as they arrive); target 1.5x each way. The same tools one after the
// other are printed beside. Each run of ours is a child process whose peak resident size is
// printed above that of an idle child.
//
// Every file lives in a private folder under $TMPDIR and is deleted at the end.
//
//   block_transfer_bench [repetitions] [size in MiB]
#include "api/apifunctions.h"
#include "api/block_upload.h"
#include "api/model/fileinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"
#include "api/support/transfer_doubles.h"
#include "core/digests.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "transfers/blockshandler.h"
#include "transfers/file_digests.h"
#include "bench_stats.h"
#include "bench_support.h"
#include "tls_trust.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>


namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "block_transfer_bench: %s\n", what.c_str());
    std::exit(1);
}

void write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    if (!bench::write_random_file(path, size, seed)) fail("cannot write " + path);
}

void overwrite(const std::string& path, std::uint64_t at, const std::string& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) fail("cannot change " + path);
}

// A standard tool run to its end; its wall time. Exits the benchmark when it fails.
double run_tool(const QString& program, const QStringList& arguments) {
    const auto start = std::chrono::steady_clock::now();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    return bench::seconds_since(start);
}

// Standard tools run at once, each to its end; the wall time until the last ended.
double run_tools_at_once(const std::vector<std::pair<QString, QStringList>>& tools) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<QProcess>> running;
    for (const auto& [program, arguments] : tools) {
        running.push_back(std::make_unique<QProcess>());
        running.back()->setStandardOutputFile(QProcess::nullDevice());
        running.back()->start(program, arguments);
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        QProcess& process = *running[i];
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            fail(tools[i].first.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    }
    return bench::seconds_since(start);
}

void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The upload stream of a new file as the client would send it, written to `stream_path`: the
// header, one add record per 1 MiB block (as the plan of a new file has them), the end byte.
void write_reference_stream(const std::string& content_path, const std::string& stream_path, std::int64_t parent,
                            const std::string& name, std::uint64_t size) {
    const auto header = blockshandler::encode_upload_header(parent, name, md5_of_file(content_path), size);
    if (!header) fail("no header");
    std::ifstream in(content_path, std::ios::binary);
    std::ofstream out(stream_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header->data()), static_cast<std::streamsize>(header->size()));
    std::vector<char> block(MiB);
    for (std::uint64_t at = 0; at < size; at += MiB) {
        const std::uint64_t length = std::min<std::uint64_t>(MiB, size - at);
        std::string head;
        put_be(head, 0, 1), put_be(head, at, 8), put_be(head, length, 4);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        in.read(block.data(), static_cast<std::streamsize>(length));
        out.write(block.data(), static_cast<std::streamsize>(length));
    }
    out.put(static_cast<char>(0xFF));
    if (!out) fail("cannot write the reference stream");
}

// What a logged upload stream carried.
struct stream_figures {
    std::uint64_t total = 0;
    std::uint64_t header = 0;
    std::uint64_t copies = 0;
    std::uint64_t adds = 0;
    std::uint64_t add_bytes = 0;
};

stream_figures figures_of(const std::string& body) {
    stream_figures f;
    f.total = body.size();
    const auto be = [&](std::size_t at, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(body.at(at + i));
        return value;
    };
    std::size_t at = body.at(0) == 0 ? 9 + be(5, 4) + 24 : 29;
    f.header = at;
    while (at < body.size() && static_cast<unsigned char>(body[at]) != 0xFF) {
        if (body[at] == 0) {
            const std::uint64_t length = be(at + 9, 4);
            ++f.adds;
            f.add_bytes += length;
            at += 13 + length;
        } else {
            ++f.copies;
            at += 13;
        }
    }
    return f;
}

void print_pair(const char* ours_name, const std::vector<double>& ours, const char* reference_name,
                const std::vector<double>& reference) {
    const auto [o_min, o_med] = min_median(ours);
    const auto [r_min, r_med] = min_median(reference);
    std::printf("  %-34s min %6.2f s  median %6.2f s\n", ours_name, o_min, o_med);
    std::printf("  %-34s min %6.2f s  median %6.2f s\n", reference_name, r_min, r_med);
    std::printf("  ratio (medians) %.2f, (minima) %.2f\n", o_med / r_med, o_min / r_min);
}

class bench_run {
public:
    bench_run(int repetitions, std::uint64_t size)
        : repetitions_(repetitions), size_(size), folder_(kestro_test::make_temp_dir("block-bench")),
          emulator_(api_test::emulator_options(!bench::plain_http_asked())) {
        client_ = api_test::signed_in_client(emulator_);
        root_ = client_.get_account_infos().first->roots.at(0);
        doubles_.trees->root = folder_;
        doubles_.trees->remote_root_id = root_;
        doubles_.trees->folder_ids[folder_] = root_;
        doubles_.install();
        base_ = QString::fromStdString(emulator_.base_url());
        token_ = QString::fromStdString(client_.get_token());
        idle_kib_ = bench::in_child([] { return 0L; }).peak_kib;
    }

    void throughput_and_signing() {
        const std::string original = folder_ + "/big-0.bin";
        write_random_file(original, size_, 1);
        const std::string stream = folder_ + "/reference.stream";
        std::vector<double> ours_up, ref_up, ours_down, ref_down, up_kib, down_kib;
        std::vector<double> ref_up_sequential, ref_down_sequential;
        std::unique_ptr<FileInfo> uploaded;
        for (int i = 0; i < repetitions_; ++i) {
            // A new name each time, so that every run is a new file on the platform.
            const std::string name = "big-" + std::to_string(i) + ".bin";
            const std::string path = folder_ + "/" + name;
            if (i > 0) std::filesystem::rename(folder_ + "/big-" + std::to_string(i - 1) + ".bin", path);
            const bench::child_sample up = bench::in_child([&]() -> long {
                apifunctions client(client_);
                return client.upload_file_by_blocks(path, root_, 1, false) ? 1 : -1;
            });
            if (up.count != 1) fail("the upload failed");
            ours_up.push_back(up.seconds);
            up_kib.push_back(static_cast<double>(up.peak_kib - idle_kib_));

            const QStringList md5sum{QString::fromStdString(path)};
            const auto put = [&](const std::string& key) {
                return QStringList{"-sS", "--http1.1", "--fail", "-o", "/dev/null", "-X", "PUT", "-T",
                                   QString::fromStdString(stream), "-H", "Token: " + token_, "-H",
                                   "Content-Type: application/octet-stream", "-H", "Expect:"}
                       << curl_trust() << base_ + "/api/sync/upload/" + QString::fromStdString(key);
            };
            // Each form sends a new file of its own.
            write_reference_stream(path, stream, root_, "ref-" + std::to_string(i) + ".bin", size_);
            ref_up_sequential.push_back(run_tool("md5sum", md5sum) +
                                        run_tool("curl", put(std::string(32, 'r') + std::to_string(i))));
            write_reference_stream(path, stream, root_, "pipe-" + std::to_string(i) + ".bin", size_);
            ref_up.push_back(run_tools_at_once(
                {{"md5sum", md5sum}, {"curl", put(std::string(32, 'p') + std::to_string(i))}}));
            std::filesystem::remove(stream);
        }
        const std::string last = folder_ + "/big-" + std::to_string(repetitions_ - 1) + ".bin";
        uploaded = client_.get_file_by_path(root_, "big-" + std::to_string(repetitions_ - 1) + ".bin").first;
        if (!uploaded) fail("the uploaded file is not listed");

        for (int i = 0; i < repetitions_; ++i) {
            const std::string target = folder_ + "/download.bin";
            const bench::child_sample down = bench::in_child([&]() -> long {
                apifunctions client(client_);
                return client.download_file_by_blocks(target, *uploaded, 1, false, true) == download_done ? 1 : -1;
            });
            if (down.count != 1) fail("the download failed");
            ours_down.push_back(down.seconds);
            down_kib.push_back(static_cast<double>(down.peak_kib - idle_kib_));
            std::filesystem::remove(target);

            const QString url = base_ + "/api/file/" + QString::number(uploaded->id) + "/download";
            const QStringList get = QStringList{"-sS", "--http1.1", "--fail", "-H", "Authorization: Bearer " + token_}
                                    << curl_trust() << url;
            const double get_seconds = run_tool("curl", QStringList(get) << "-o" << QString::fromStdString(target));
            ref_down_sequential.push_back(get_seconds + run_tool("md5sum", {QString::fromStdString(target)}));
            std::filesystem::remove(target);
            // Hashed and written as the bytes arrive; a failure anywhere in the pipe fails it.
            QStringList quoted;
            for (const QString& word : get) quoted << "'" + QString(word).replace("'", "'\\''") + "'";
            ref_down.push_back(run_tool("bash", {"-o", "pipefail", "-c",
                                                 "curl " + quoted.join(' ') + " | tee \"$1\" | md5sum", "bash",
                                                 QString::fromStdString(target)}));
            std::filesystem::remove(target);
        }

        const double mib = static_cast<double>(size_) / MiB;
        std::printf("Throughput, %.0f MiB, %d runs each (peak resident size above an idle child: %.0f KiB idle)\n",
                    mib, repetitions_, static_cast<double>(idle_kib_));
        std::printf("  (target: each way within 1.5x)\n");
        print_pair("upload_file_by_blocks (new file)", ours_up, "md5sum beside curl -T of the stream", ref_up);
        print_pair("  (the same)", ours_up, "md5sum, then curl -T", ref_up_sequential);
        std::printf("  peak above idle: min %.1f MiB, median %.1f MiB\n", min_median(up_kib).first / 1024,
                    min_median(up_kib).second / 1024);
        print_pair("download_file_by_blocks (new file)", ours_down, "curl | tee FILE | md5sum", ref_down);
        print_pair("  (the same)", ours_down, "curl to FILE, then md5sum", ref_down_sequential);
        std::printf("  peak above idle: min %.1f MiB, median %.1f MiB\n", min_median(down_kib).first / 1024,
                    min_median(down_kib).second / 1024);

        original_ = folder_ + "/original.bin";
        std::filesystem::copy_file(last, original_);
        signing(last, *uploaded);
        delta_in_place(last, *uploaded);
    }

    // Where the file changes: a sub-block in its middle.
    std::uint64_t changed_at() const { return size_ / 2 / 65536 * 65536; }

    // Everything the upload of the changed file computes before its first byte travels.
    void signing(const std::string& path, const FileInfo& remote) {
        saved_ = std::string(65536, '\0');
        {
            std::ifstream in(path, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(changed_at()));
            in.read(saved_.data(), static_cast<std::streamsize>(saved_.size()));
        }
        overwrite(path, changed_at(), std::string(65536, 'x'));
        std::vector<double> ours, reference;
        std::uint64_t adds = 0;
        for (int i = 0; i < repetitions_; ++i) {
            const auto start = std::chrono::steady_clock::now();
            utimes(path.c_str(), nullptr);  // as an edit leaves it: nothing known of its digests
            const file_digests digests = digests_of_file(path, true);
            const std::string& md5 = digests.md5;
            const auto check = client_.check_file_state(remote.name, md5, size_, root_,
                                                        upload_key(remote.name, size_, md5, root_));
            if (!check || check->state != check_other_version) fail("the pre-check did not offer a delta");
            const auto& local = digests.blocks;
            const auto plan =
                blockshandler::generate_upload_actions(*local, *check->remote_md5s, path, size_, remote.id, client_);
            if (!plan) fail("no plan");
            const auto header = blockshandler::encode_upload_md5(remote.id, md5, size_);
            const auto copies = blockshandler::encode_copy_actions(*plan);
            const auto ranges = blockshandler::get_add_ranges(*plan);
            ours.push_back(bench::seconds_since(start));
            adds = 0;
            for (const byte_range& r : ranges) adds += r.length();
            if (!header || !copies) fail("no records");
            reference.push_back(run_tool("md5sum", {QString::fromStdString(path)}));
        }
        std::printf("Signing, %.0f MiB changed in one 64 KiB sub-block (plan adds %llu bytes)\n",
                    static_cast<double>(size_) / MiB, static_cast<unsigned long long>(adds));
        print_pair("digests in one pass + pre-check + plan", ours, "md5sum", reference);
    }

    void delta_in_place(const std::string& path, const FileInfo& remote) {
        doubles_.trees->remote_files[path] = remote.hash;
        // Back to the platform's content, then one byte changed in place.
        saved_[17] = static_cast<char>(saved_[17] ^ 0x5A);
        overwrite(path, changed_at(), saved_);
        std::printf("Delta\n");
        report_delta(size_ == 1024 * MiB ? "one byte changed in place of the 1 GiB file" : "one byte changed in place", path);
        std::remove(path.c_str());
        const auto edited = client_.get_file_by_path(root_, remote.name).first;
        if (!edited || edited->hash == remote.hash) fail("the edit is not on the platform");
        receiver_cpu(remote, *edited);

        const std::string hundred = folder_ + "/hundred.bin";
        write_random_file(hundred, 100 * MiB, 7);
        if (!client_.upload_file_by_blocks(hundred, root_, 1, false)) fail("cannot put the 100 MiB file");
        const std::string shifted = hundred + ".new";
        {
            std::ofstream out(shifted, std::ios::binary);
            out << std::string(100, 'i') << std::ifstream(hundred, std::ios::binary).rdbuf();
        }
        doubles_.trees->remote_files[hundred] = md5_of_file(hundred);
        std::filesystem::rename(shifted, hundred);
        report_delta("100 bytes inserted at the start of 100 MiB", hundred);
        std::remove(hundred.c_str());
    }

    // The download of the edit over the receiver's copy of the version before, in a child: its
    // CPU seconds (every thread) against those of one md5sum of the file.
    void receiver_cpu(const FileInfo& before, const FileInfo& edited) {
        const std::string copy = folder_ + "/receiver.bin";
        std::vector<double> known, unknown, reference;
        for (int i = 0; i < 2 * repetitions_; ++i) {
            const bool remembered = i < repetitions_;
            std::filesystem::copy_file(original_, copy, std::filesystem::copy_options::overwrite_existing);
            doubles_.trees->local_files[copy] = before.hash;
            age(copy);
            const bench::child_sample applied = bench::in_child([&]() -> long {
                // What the receiver knows of its copy, as after it downloaded or sent it.
                if (remembered) digests_of_file(copy, true);
                const double start = cpu_seconds();
                apifunctions client(client_);
                if (client.download_file_by_blocks(copy, edited, 1, false, true) != download_done) return -1;
                return static_cast<long>((cpu_seconds() - start) * 1000);
            });
            if (applied.count < 0) fail("the edit was not applied");
            if (md5_of_file(copy) != edited.hash) fail("the receiver's copy is not the edit");
            (remembered ? known : unknown).push_back(applied.count / 1000.0);
            if (remembered) reference.push_back(md5sum_cpu(copy));
        }
        std::remove(copy.c_str());
        std::printf("Receiver of the one-byte edit, CPU seconds (%d runs each)\n", repetitions_);
        const auto [k_min, k_med] = min_median(known);
        const auto [r_min, r_med] = min_median(reference);
        std::printf("  %-34s min %6.2f s  median %6.2f s\n", "download of the edit", k_min, k_med);
        std::printf("  %-34s min %6.2f s  median %6.2f s\n", "md5sum of the file", r_min, r_med);
        std::printf("  ratio (medians) %.2f, (minima) %.2f  (target <= 2)\n", k_med / r_med, k_min / r_min);
        const auto [u_min, u_med] = min_median(unknown);
        std::printf("  %-34s min %6.2f s  median %6.2f s, ratio (medians) %.2f\n",
                    "nothing known of the copy (restart)", u_min, u_med, u_med / r_med);
    }

    static double cpu_seconds() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    static double md5sum_cpu(const std::string& path) {
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        run_tool("md5sum", {QString::fromStdString(path)});
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        const auto seconds = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        return seconds(after) - seconds(before);
    }

    // Written an hour ago: settled, as a copy the receiver has had for a while.
    static void age(const std::string& path) {
        timeval times[2]{};
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        utimes(path.c_str(), times);
    }

    void report_delta(const char* what, const std::string& path) {
        api_test::clear_requests(emulator_);
        const auto start = std::chrono::steady_clock::now();
        if (!client_.upload_file_by_blocks(path, root_, 1, false)) fail(std::string("the delta upload failed: ") + what);
        const double seconds = bench::seconds_since(start);
        for (const auto& request : api_test::requests(emulator_)) {
            if (request.method != "PUT") continue;
            const stream_figures f = figures_of(request.body);
            std::printf("  %-46s add data %llu bytes in %llu record(s), %llu copy records, header %llu, "
                        "stream %llu bytes, %.2f s\n",
                        what, static_cast<unsigned long long>(f.add_bytes), static_cast<unsigned long long>(f.adds),
                        static_cast<unsigned long long>(f.copies), static_cast<unsigned long long>(f.header),
                        static_cast<unsigned long long>(f.total), seconds);
        }
    }

private:
    // What curl needs to trust the emulator over HTTPS.
    QStringList curl_trust() const {
        return emulator_.ca_file().empty() ? QStringList() : QStringList{"--cacert", QString::fromStdString(emulator_.ca_file())};
    }

    int repetitions_;
    std::uint64_t size_;
    std::string folder_;
    kestro_test::Emulator emulator_;
    apifunctions client_;
    std::int64_t root_ = 0;
    api_test::transfer_doubles doubles_;
    QString base_;
    QString token_;
    long idle_kib_ = 0;
    std::string saved_;
    std::string original_;
};

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    {
        QCoreApplication app(argc, argv);
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
        const std::uint64_t size = static_cast<std::uint64_t>(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024) * MiB;
        logger::instance()->set_level(loglevel::none);
        configurationmanager::instance()->set_username("alice");
        api_test::trust_test_certificates();
        bench_run(repetitions, size).throughput_and_signing();
        logger::destroy_instance();
    }
    kestro_test::remove_sandbox();
    return 0;
}
