// The upload plan of a large file against md5sum of the same file, side by side, and the delta
// that plans carry.
//
// Signing: a 1 GiB file changed in one 64 KiB sub-block; "ours" is every hash the upload
// computes (the file's MD5 and its block MD5s in one pass, the sub-block search of the changed
// block) plus the plan and its records; the platform's signatures of its own version are
// computed beforehand. The file is touched before each run, as an edit leaves it, so that no
// digest is remembered.
// Runs alternate with `md5sum` on the same (cached) file; the program prints min and median of
// each and their ratio.
//
// Delta: a one-byte change in place of the 1 GiB file, and 100 bytes inserted at the start of a
// 100 MiB file; the program prints the whole upload body each plan gives (header, copy records,
// add records with their data, end byte) against its limit. Last, the search's worst case: a
// 100 MiB file that holds none of the platform's sub-blocks.
//
// Run: build/<dir>/tests/benchmarks/block_plan_bench [repetitions]   (files go to $TMPDIR)

#include "bench_stats.h"
#include "bench_support.h"
#include "core/digests.h"
#include "core/logger.h"
#include "transfers/blockshandler.h"
#include "transfers/file_digests.h"
#include "transfers/xor_signature.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;
constexpr std::uint64_t sub = blockshandler::subblock_size;

// A folder for the run's files, removed at the end.
struct work_folder {
    work_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "block_plan_bench-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~work_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Writes `bytes` over the file at `position`.
void patch_file(const std::string& path, std::uint64_t position, const std::string& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(position));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `prefix` followed by the content of `source`.
void write_prefixed_copy(const std::string& source, const std::string& path, const std::string& prefix) {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    out << in.rdbuf();
}

std::string read_at(const std::string& path, std::uint64_t position, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(position));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The platform's side: signatures of its version, read from its file when asked.
class platform_version : public block_exchange_api {
public:
    explicit platform_version(std::string path) : path_(std::move(path)) {}

    std::optional<subblock_signature_table> get_xor_and_md5_sigs(
        std::int64_t, const std::vector<std::uint32_t>& blocks) override {
        subblock_signature_table table;
        for (const std::uint32_t block : blocks) {
            const std::string bytes =
                read_at(path_, block * std::uint64_t{blockshandler::block_size}, blockshandler::block_size);
            for (std::uint64_t at = 0; at < bytes.size(); at += sub) {
                std::string piece = bytes.substr(at, sub);
                subblock_signature entry;
                entry.md5 = md5_hex(piece.data(), piece.size());
                entry.subblock_number =
                    block * blockshandler::subblocks_per_block + static_cast<std::uint32_t>(at / sub);
                piece.resize(std::max<std::size_t>(piece.size(), 32), '\0');
                table.add(blockshandler::xor_signature(reinterpret_cast<const std::uint8_t*>(piece.data())),
                          entry);
            }
        }
        return table;
    }
    std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(
        std::int64_t, const std::vector<std::uint32_t>&) override {
        return std::nullopt;
    }
    std::optional<file_parts> get_file_parts(std::int64_t, const std::vector<byte_range>&,
                                             transfertimer*) override {
        return std::nullopt;
    }
    bool fake_download(std::int64_t) override { return false; }

private:
    std::string path_;
};

struct upload_plan_result {
    std::uint64_t added = 0;      // data bytes of the add records
    std::size_t add_records = 0;
    std::size_t header = 0;
    std::size_t copy_records = 0;  // bytes
    bool ok = false;

    // Every byte of the stream: header, copy records, add records (13 bytes each before their
    // data) and the end byte.
    std::uint64_t body() const { return header + copy_records + 13 * add_records + added + 1; }
};

// Everything the upload computes from the local file, as it computes it.
upload_plan_result plan_upload(const std::string& local, std::uint64_t size,
                               const blockshandler::md5_list& remote_md5s, block_exchange_api& platform) {
    upload_plan_result result;
    utimes(local.c_str(), nullptr);
    const file_digests digests = digests_of_file(local, true);
    const std::string& md5 = digests.md5;
    const auto& local_md5s = digests.blocks;
    if (md5.empty() || !local_md5s) return result;
    const auto plan =
        blockshandler::generate_upload_actions(*local_md5s, remote_md5s, local, size, 7, platform);
    if (!plan) return result;
    const auto header = blockshandler::encode_upload_md5(7, md5, size);
    const auto copies = blockshandler::encode_copy_actions(*plan);
    for (const byte_range& range : blockshandler::get_add_ranges(*plan)) {
        result.added += range.length();
        ++result.add_records;
    }
    result.header = header ? header->size() : 0;
    result.copy_records = copies ? copies->size() : 0;
    result.ok = header.has_value();
    return result;
}

void report_body(const upload_plan_result& plan, std::uint64_t limit) {
    std::printf("  upload body %llu bytes (limit %llu): header %zu, copy records %zu, %zu add record(s) of %llu data "
                "bytes, end byte: %s\n",
                static_cast<unsigned long long>(plan.body()), static_cast<unsigned long long>(limit), plan.header,
                plan.copy_records, plan.add_records, static_cast<unsigned long long>(plan.added),
                plan.ok && plan.body() <= limit ? "PASS" : "FAIL");
}

bool run_md5sum(const std::string& path) {
    const char* argv[] = {"md5sum", path.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "md5sum", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename Body>
double seconds_of(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return bench::seconds_since(start);
}

blockshandler::md5_list block_md5s(const std::string& path) {
    auto md5s = blockshandler::get_block_md5s(path);
    return md5s ? *md5s : blockshandler::md5_list{};
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    logger::instance()->set_level(loglevel::info);
    work_folder folder;
    if (folder.path.empty()) {
        std::fprintf(stderr, "no work folder\n");
        return 1;
    }
    const std::string remote = folder.path + "/remote.bin";
    const std::string local = folder.path + "/local.bin";
    std::printf("preparing 1 GiB files in %s ...\n", folder.path.c_str());
    bench::write_random_file(remote, GiB, 1);
    write_prefixed_copy(remote, local, "");
    patch_file(local, 517 * MiB + 3 * sub, read_at(remote, 100 * MiB, sub));  // one changed sub-block
    const blockshandler::md5_list remote_md5s = block_md5s(remote);
    platform_version platform(remote);

    // Signing: alternate runs on a warm cache.
    run_md5sum(local);
    plan_upload(local, GiB, remote_md5s, platform);
    std::vector<double> ours, reference;
    upload_plan_result signing;
    for (int i = 0; i < repetitions; ++i) {
        ours.push_back(seconds_of([&] { signing = plan_upload(local, GiB, remote_md5s, platform); }));
        bool md5sum_ok = false;
        reference.push_back(seconds_of([&] { md5sum_ok = run_md5sum(local); }));
        if (!signing.ok || !md5sum_ok) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }
    std::printf("\nsigning, 1 GiB changed in one 64 KiB sub-block (%d runs each)\n", repetitions);
    const auto [o_min, o_med] = min_median(ours);
    const auto [r_min, r_med] = min_median(reference);
    std::printf("  upload plan incl. every hash: min %.3f s  median %.3f s\n", o_min, o_med);
    std::printf("  md5sum:                       min %.3f s  median %.3f s\n", r_min, r_med);
    std::printf("  ratio plan/md5sum:            min %.2f  median %.2f  (target <= 2)\n", o_min / r_min,
                o_med / r_med);
    std::printf("  plan: %llu bytes added, header %zu bytes, copy records %zu bytes\n",
                static_cast<unsigned long long>(signing.added), signing.header, signing.copy_records);
    std::printf("  of which, one run each: file MD5 %.3f s, block MD5s %.3f s, both in one pass %.3f s\n",
                seconds_of([&] { md5_of_file(local); }), seconds_of([&] { block_md5s(local); }), seconds_of([&] {
                    utimes(local.c_str(), nullptr);
                    digests_of_file(local, true);
                }));

    // Delta of a one-byte change in place.
    write_prefixed_copy(remote, local, "");
    std::string byte = read_at(local, 700 * MiB + 12345, 1);
    byte[0] = static_cast<char>(byte[0] ^ 0x01);
    patch_file(local, 700 * MiB + 12345, byte);
    const upload_plan_result one_byte = plan_upload(local, GiB, remote_md5s, platform);
    std::printf("\ndelta, one byte changed in place of 1 GiB\n");
    report_body(one_byte, 80 * 1024);
    std::filesystem::remove(local);

    // Delta of 100 bytes inserted at the start of 100 MiB.
    const std::string remote100 = folder.path + "/remote100.bin";
    const std::string local100 = folder.path + "/local100.bin";
    bench::write_random_file(remote100, 100 * MiB, 2);
    write_prefixed_copy(remote100, local100, read_at(remote, 0, 100));
    platform_version platform100(remote100);
    const blockshandler::md5_list remote100_md5s = block_md5s(remote100);
    upload_plan_result inserted;
    const double inserted_seconds =
        seconds_of([&] { inserted = plan_upload(local100, 100 * MiB + 100, remote100_md5s, platform100); });
    std::printf(
        "\ndelta, 100 bytes inserted at the start of 100 MiB (planned in %.3f s, every block searched)\n",
        inserted_seconds);
    report_body(inserted, 128 * 1024);

    // The search's worst case: nothing of the platform's version is in the local file, so every
    // byte position is tested.
    const std::string unrelated = folder.path + "/unrelated100.bin";
    bench::write_random_file(unrelated, 100 * MiB, 3);
    std::vector<std::uint32_t> all_blocks(100);
    for (std::uint32_t i = 0; i < all_blocks.size(); ++i) all_blocks[i] = i;
    auto table = platform100.get_xor_and_md5_sigs(7, all_blocks);
    const double search_seconds =
        seconds_of([&] { blockshandler::find_matching_subblocks(unrelated, *table, 0, 100 * MiB - 1); });
    std::printf("\nsearch of 100 MiB holding none of 1,600 sub-blocks: %.3f s (%.0f MB/s)\n", search_seconds,
                100 * MiB / 1e6 / search_seconds);
    return 0;
}
