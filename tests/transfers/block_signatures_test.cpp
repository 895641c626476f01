// Signatures of local files: block and sub-block MD5s, blocks absent from another list, and
// the rolling xor signature of 64 KiB windows. The digests of a whole file taken in one pass,
// and the memory of the ones known, which a file's change of identity or a recent write puts
// out of use.
#include "block_test_support.h"

#include "core/digests.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "support/sanitizer_build.h"
#include "transfers/digesting_writer.h"
#include "transfers/file_digests.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>

namespace {

using kestro_test::age;
using namespace transfers_test;

class BlockSignatures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }
    std::string dir_ = kestro_test::make_temp_dir("signatures");
};

TEST_F(BlockSignatures, BlockMd5sOfFilesAroundTheBlockBoundaries) {
    // Small files are read front to back, large ones by several threads: both must agree with
    // the plain definition, whole blocks and a shorter last one.
    const std::uint64_t sizes[] = {0, 1, 100, MiB - 1, MiB, MiB + 1, 3 * MiB + 17, 20 * MiB + 3, 32 * MiB};
    for (const std::uint64_t size : sizes) {
        const std::string content = random_bytes(size, static_cast<std::uint32_t>(size));
        const std::string path = dir_ + "/f" + std::to_string(size);
        kestro_test::write_file(path, content);
        const auto md5s = blockshandler::get_block_md5s(path);
        ASSERT_TRUE(md5s) << size;
        EXPECT_EQ(*md5s, block_md5s_of(content)) << size;
    }
}

TEST_F(BlockSignatures, AMissingFileHasNoBlockMd5sAndIsLogged) {
    kestro_test::log_capture log;
    EXPECT_FALSE(blockshandler::get_block_md5s(dir_ + "/missing"));
    EXPECT_NE(log.text().find("[Blo] fina=\"" + dir_ + "/missing\" Impossible d'ouvrir le fichier."),
              std::string::npos);
}

TEST_F(BlockSignatures, AnUnreadableFileHasNoBlockMd5s) {
    const std::string path = dir_ + "/unreadable";
    kestro_test::write_file(path, random_bytes(2 * MiB, 4));
    plat::file_faults::inject(path, plat::file_faults::operation::read, plat::file_error::access_denied, MiB);
    kestro_test::log_capture log;
    EXPECT_FALSE(blockshandler::get_block_md5s(path));
    EXPECT_NE(log.text().find("[Blo] Erreur lors de la lecture du fichier"), std::string::npos);
}

TEST_F(BlockSignatures, OnePassGivesTheDigestAndTheBlockDigestsOfAnySize) {
    const std::uint64_t sizes[] = {0, 1, MiB - 1, MiB, MiB + 1, 3 * MiB + 17, 9 * MiB};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string content = random_bytes(size, static_cast<std::uint32_t>(size) + 50);
        const std::string path = dir_ + "/one-pass" + std::to_string(size);
        kestro_test::write_file(path, content);
        const std::uint64_t reads = file_digest_reads();
        const file_digests digests = digests_of_file(path, true);
        EXPECT_EQ(file_digest_reads() - reads, size == 0 ? 0u : 1u);  // an empty file needs no read
        EXPECT_EQ(digests.md5, md5_of(content));
        EXPECT_EQ(digests.size, size);
        ASSERT_TRUE(digests.blocks);
        EXPECT_EQ(*digests.blocks, block_md5s_of(content));

        // Fed in uneven pieces, the same digests.
        content_hasher hasher(true);
        for (std::uint64_t at = 0; at < size; at += 300001) hasher.add(content.data() + at, std::min<std::uint64_t>(300001, size - at));
        const file_digests fed = hasher.finish();
        EXPECT_EQ(fed.md5, digests.md5);
        EXPECT_EQ(fed.blocks, digests.blocks);
    }
    EXPECT_TRUE(digests_of_file(dir_ + "/missing", true).md5.empty());
}

// A file written while it is digested: the same bytes on disk and the same digests as one
// read of them, whatever the pieces; a write that fails gives no digests and stops taking bytes.
TEST_F(BlockSignatures, AWrittenFileIsDigestedOnTheWay) {
    const std::uint64_t sizes[] = {0, 1, MiB - 1, MiB, MiB + 1, 11 * MiB + 5};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string content = random_bytes(size, static_cast<std::uint32_t>(size) + 70);
        const std::string path = dir_ + "/written" + std::to_string(size);
        kestro_test::write_file(path, "older and longer content");
        digesting_writer writer(path);
        ASSERT_TRUE(writer.opened());
        for (std::uint64_t at = 0, piece = 1; at < size; at += piece, piece = piece * 7 % 400009 + 1)
            ASSERT_TRUE(writer.add(content.data() + at, std::min<std::uint64_t>(piece, size - at)));
        EXPECT_EQ(writer.received(), size);
        const file_digests digests = writer.finish();
        EXPECT_TRUE(kestro_test::read_file(path) == content);
        EXPECT_EQ(digests.md5, md5_of(content));
        EXPECT_EQ(digests.size, size);
        ASSERT_TRUE(digests.blocks);
        EXPECT_EQ(*digests.blocks, block_md5s_of(content));
    }

    const std::string full = dir_ + "/full";
    kestro_test::write_file(full, "");
    plat::file_faults::inject(full, plat::file_faults::operation::write, plat::file_error::disk_full,
                              3 * MiB);
    const std::string content = random_bytes(40 * MiB, 71);
    digesting_writer writer(full);
    bool taken = true;
    std::uint64_t at = 0;
    for (; at < content.size() && taken; at += MiB / 2) taken = writer.add(content.data() + at, MiB / 2);
    EXPECT_FALSE(taken);
    EXPECT_LT(at, content.size());
    EXPECT_TRUE(writer.finish().md5.empty());
    plat::file_faults::clear();

    digesting_writer nowhere(dir_ + "/no/such/folder/file");
    EXPECT_FALSE(nowhere.opened());
    EXPECT_FALSE(nowhere.add("x", 1));
    EXPECT_TRUE(nowhere.finish().md5.empty());
}

// Every download of a small file started two helper threads and waited for them at its end.
TEST_F(BlockSignatures, AFileSmallerThanABlockIsWrittenWithoutHelperThreads) {
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const std::string content = random_bytes(100 * 1024, 72);
    const std::string path = dir_ + "/small";
    const auto before = threads();
    digesting_writer writer(path);
    ASSERT_TRUE(writer.opened());
    ASSERT_TRUE(writer.add(content.data(), content.size()));
    EXPECT_EQ(threads(), before);
    const file_digests digests = writer.finish();
    EXPECT_TRUE(kestro_test::read_file(path) == content);
    EXPECT_EQ(digests.md5, md5_of(content));
    ASSERT_TRUE(digests.blocks);
    EXPECT_EQ(*digests.blocks, block_md5s_of(content));
}

TEST_F(BlockSignatures, KnownDigestsServeUntilTheFileChangesInAnyWay) {
    const std::string path = dir_ + "/known";
    const std::string content = random_bytes(2 * MiB + 5, 60);
    kestro_test::write_file(path, content);
    age(path);
    const file_digests first = digests_of_file(path, false);
    std::uint64_t reads = file_digest_reads();

    // Unchanged: nothing is read, and the block digests, not taken yet, cost one read.
    EXPECT_EQ(digests_of_file(path, false).md5, first.md5);
    ASSERT_TRUE(remembered_digests(path));
    EXPECT_EQ(file_digest_reads(), reads);
    EXPECT_EQ(digests_of_file(path, true).blocks, block_md5s_of(content));
    EXPECT_EQ(file_digest_reads(), reads + 1);
    EXPECT_EQ(digests_of_file(path, true).blocks, block_md5s_of(content));
    EXPECT_EQ(file_digest_reads(), reads + 1);

    // Another content of the same size, with the old last write time put back: the status
    // change time still tells.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string edited = content;
    edited[MiB] = static_cast<char>(edited[MiB] ^ 1);
    kestro_test::write_file(path, edited);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_FALSE(remembered_digests(path));
    reads = file_digest_reads();
    EXPECT_EQ(digests_of_file(path, false).md5, md5_of(edited));
    EXPECT_EQ(file_digest_reads(), reads + 1);

    // Replaced by another file (another inode) with the same bytes and times.
    const std::string other = dir_ + "/known.other";
    kestro_test::write_file(other, edited);
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_FALSE(remembered_digests(path));
}

TEST_F(BlockSignatures, AFileWrittenInTheLastSecondsIsReadEachTime) {
    const std::string path = dir_ + "/fresh";
    kestro_test::write_file(path, "just saved");
    const std::uint64_t reads = file_digest_reads();
    EXPECT_EQ(digests_of_file(path, false).md5, md5_of("just saved"));
    EXPECT_EQ(digests_of_file(path, false).md5, md5_of("just saved"));
    EXPECT_EQ(file_digest_reads(), reads + 2);
    EXPECT_FALSE(remembered_digests(path));
}

// A first synchronisation digests thousands of small files, each read once: what a read costs
// beyond the file's own bytes must stay small beside it.
TEST_F(BlockSignatures, ReadingTheDigestsOfASmallFileCostsLittleMoreThanItsBytes) {
    constexpr int files = 2000;
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        paths.push_back(dir_ + "/small-" + std::to_string(i));
        kestro_test::write_file(paths.back(), random_bytes(100, static_cast<std::uint32_t>(i)));
    }
    const auto thread_cpu = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const std::uint64_t reads = file_digest_reads();
    const double before = thread_cpu();
    for (const std::string& path : paths) ASSERT_EQ(digests_of_file(path, false).size, 100u) << path;
    const double cpu = thread_cpu() - before;
    std::cout << files << " small files digested in " << cpu * 1000 << " ms of CPU\n";
    // Written just now, so each one is read.
    EXPECT_EQ(file_digest_reads(), reads + files);
    // Looking a small file up, opening, reading and closing it takes some 20 us; zeroing and
    // mapping a block-sized buffer for each read takes about as much again, and more.
    EXPECT_LT(cpu, 0.08 * kestro_test::sanitizer_slowdown);
}

TEST_F(BlockSignatures, WhatTheClientMovedIntoPlaceIsRememberedUnlessWrittenSince) {
    const std::string content = random_bytes(MiB + 3, 61);
    file_digests written;
    written.md5 = md5_of(content);
    written.blocks = block_md5s_of(content);
    written.size = content.size();
    struct row {
        const char* name;
        bool write_after_move;
        bool remembered;
    };
    for (const row& r : {row{"moved", false, true}, row{"touched", true, false}}) {
        SCOPED_TRACE(r.name);
        const std::string temporary = dir_ + "/" + r.name + ".part";
        const std::string path = dir_ + "/" + r.name;
        kestro_test::write_file(temporary, content);
        const content_before_move before = mark_before_move(temporary);
        ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
        if (r.write_after_move) kestro_test::write_file(path, content + "!");
        remember_moved_content(path, before, written);
        const auto known = remembered_digests(path);
        ASSERT_EQ(known.has_value(), r.remembered);
        if (known) {
            EXPECT_EQ(known->md5, written.md5);
            EXPECT_EQ(known->blocks, written.blocks);
        }
    }
}

TEST_F(BlockSignatures, SubblockMd5sOfOneBlock) {
    const std::string content = random_bytes(MiB + 100 * KiB, 7);
    const std::string path = dir_ + "/sub";
    kestro_test::write_file(path, content);

    const auto first = blockshandler::get_subblock_md5s(path, 0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 16u);
    EXPECT_EQ((*first)[15], md5_of(content.substr(15 * 64 * KiB, 64 * KiB)));

    const auto last = blockshandler::get_subblock_md5s(path, 1);
    ASSERT_TRUE(last);
    const std::vector<std::string> expected = {md5_of(content.substr(MiB, 64 * KiB)),
                                               md5_of(content.substr(MiB + 64 * KiB))};
    EXPECT_EQ(*last, expected);

    EXPECT_FALSE(blockshandler::get_subblock_md5s(path, 2));  // nothing there
}

TEST(BlocksAbsentFrom, IndicesOfBlocksWhoseMd5IsNowhereInTheOtherList) {
    const blockshandler::md5_list a = {"a", "b", "c", "a", "d"};
    EXPECT_EQ(blockshandler::blocks_absent_from(a, {"c", "x"}), (std::vector<std::uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(blockshandler::blocks_absent_from(a, {"d", "c", "b", "a"}), std::vector<std::uint32_t>{});
    EXPECT_EQ(blockshandler::blocks_absent_from(a, {}), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

// The definition: byte k is the xor of the window's bytes k, k + 4, ..., k + 28.
std::uint32_t xor_by_definition(const std::uint8_t* window) {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        std::uint8_t byte = 0;
        for (int i = k; i < 32; i += 4) byte ^= window[i];
        value |= std::uint32_t{byte} << (8 * (3 - k));
    }
    return value;
}

TEST(XorSignature, RollingOneByteAtATimeMatchesTheDefinitionAtEveryWindow) {
    std::string data = random_bytes(4096, 11);
    std::fill(data.begin() + 1000, data.begin() + 1040, '\0');  // windows starting with zeros too
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::uint32_t rolled = blockshandler::xor_signature(bytes);
    for (std::size_t start = 0; start + 33 <= data.size(); ++start) {
        ASSERT_EQ(blockshandler::xor_signature(bytes + start), xor_by_definition(bytes + start)) << start;
        ASSERT_EQ(rolled, xor_by_definition(bytes + start)) << start;
        rolled = blockshandler::roll_xor_signature(rolled, bytes[start], bytes[start + 32]);
    }
    EXPECT_EQ(blockshandler::xor_signature(bytes + 1000), 0u);
}

}  // namespace
