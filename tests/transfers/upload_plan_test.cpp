// Upload plans: what the platform copies from its current version and what travels, checked
// by rebuilding the new version the way the platform does from the plan.
#include "block_test_support.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using namespace transfers_test;
// Sub-blocks are numbered through the whole file, 16 to a block, so a sub-block's number times
// this size is its offset in the remote version.
constexpr std::uint64_t sub = blockshandler::subblock_size;
constexpr std::uint64_t block = blockshandler::block_size;

// Copies are counted as actions but added data in bytes, since the tests care about how much has
// to travel.
struct plan_summary {
    std::uint64_t master_copies = 0;
    std::uint64_t subblock_copies = 0;
    std::uint64_t added_bytes = 0;
};

// Rebuilds the new version as the platform does: copies from its current version, added bytes
// from the local file. Fails the test when the plan leaves a byte uncovered or covers one twice,
// or when it is not in plan order.
plan_summary rebuild_as_the_platform(const block_plan& plan, const std::string& local,
                                     const std::string& remote) {
    plan_summary summary;
    std::string built(local.size(), '\0');
    // Counts the writes to each byte: 0 marks a gap and 2 or more an overlap, which comparing the
    // contents alone could miss when the same bytes are written twice.
    std::vector<int> covered(local.size(), 0);
    auto place = [&](std::uint64_t position, const std::string& bytes) {
        EXPECT_LE(position + bytes.size(), local.size());
        // EXPECT_LE does not stop the function, so this return keeps a bad action from growing the
        // buffer or writing past the end of covered.
        if (position + bytes.size() > local.size()) return;
        built.replace(position, bytes.size(), bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) ++covered[position + i];
    };
    EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end(), block_action_before));
    for (const auto& action : plan) {
        if (action->kind() == blockactionbase::copy_master_block) {
            ++summary.master_copies;
            // substr() cuts the piece at the end of the remote version, so copying a shorter last
            // block places only the bytes that exist.
            place(action->position,
                  remote.substr(static_cast<const bacopymasterblock&>(*action).block_index * block, block));
        } else if (action->kind() == blockactionbase::copy_subblock) {
            ++summary.subblock_copies;
            place(action->position,
                  remote.substr(static_cast<const bacopysubblock&>(*action).subblock_number * sub, sub));
        } else {
            const auto& add = static_cast<const baaddblock&>(*action);
            // Adds in an upload plan carry no MD5; their bytes are taken from the local file at
            // the same position they have in the new version.
            EXPECT_TRUE(add.md5.empty());
            summary.added_bytes += add.length;
            place(add.position, local.substr(add.position, add.length));
        }
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), static_cast<std::ptrdiff_t>(local.size()))
        << "every byte covered exactly once";
    // Compared with EXPECT_TRUE so that a failure does not print megabytes of binary content.
    EXPECT_TRUE(built == local) << "the rebuilt version differs from the local file";
    return summary;
}

// Each plan made through plan_upload() is also rebuilt and compared byte by byte, so the tests
// need to check only what is particular to their case: the kinds of action, the added bytes and
// the number of signature requests.
class UploadPlan : public ::testing::Test {
protected:
    struct planned {
        block_plan plan;
        plan_summary summary;
        std::size_t signature_requests;
    };

    planned plan_upload(const std::string& local, const std::string& remote) {
        const std::string path = kestro_test::make_temp_dir("upload") + "/local";
        kestro_test::write_file(path, local);
        remote_file_api api(remote);
        const auto local_md5s = blockshandler::get_block_md5s(path);
        EXPECT_TRUE(local_md5s);
        auto plan = blockshandler::generate_upload_actions(*local_md5s, block_md5s_of(remote), path,
                                                           local.size(), 42, api);
        EXPECT_TRUE(plan);
        // The failure is already recorded; returning an empty result avoids dereferencing a
        // missing plan.
        if (!plan) return {};
        // Has to run before the plan is moved into the result.
        const plan_summary summary = rebuild_as_the_platform(*plan, local, remote);
        return {std::move(*plan), summary, api.signature_requests.size()};
    }
};

TEST_F(UploadPlan, EmptyAndTinyFiles) {
    const auto empty = plan_upload("", random_bytes(3000, 1));
    EXPECT_TRUE(empty.plan.empty());
    EXPECT_EQ(empty.signature_requests, 0u);

    const auto tiny_new = plan_upload("0123456789", "");
    EXPECT_EQ(tiny_new.summary.added_bytes, 10u);
    EXPECT_EQ(tiny_new.signature_requests, 0u);

    // The only remote block differs, so its signatures are requested once. Both versions are
    // shorter than a sub-block, so no full window can match and all 10 bytes travel.
    const auto tiny_changed = plan_upload("0123456789", "abcdefghijklmnopqrst");
    EXPECT_EQ(tiny_changed.summary.added_bytes, 10u);
    EXPECT_EQ(tiny_changed.signature_requests, 1u);
}

TEST_F(UploadPlan, AnUnchangedFileIsCopiedWholeBlockByBlock) {
    // Three and a half blocks give four master copies: the half block at the end is matched by its
    // MD5 like a full one. Each copy takes 13 bytes when encoded, 52 in all.
    const std::string content = random_bytes(3 * block + block / 2, 2);
    const auto result = plan_upload(content, content);
    EXPECT_EQ(result.summary.master_copies, 4u);
    EXPECT_EQ(result.summary.added_bytes, 0u);
    EXPECT_EQ(result.signature_requests, 0u);
    const auto records = blockshandler::encode_copy_actions(result.plan);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 4u * 13u);
}

TEST_F(UploadPlan, NewBlocksAfterKnownOnesTravelWholeWithoutAskingForSignatures) {
    const std::string remote = random_bytes(2 * block, 3);
    // Local blocks 2 and 3 lie past the end of the remote version, so there are no remote
    // signatures to ask for. The plan has two copies and two adds, one for each new block, the
    // last being half a block long.
    const std::string local = remote + random_bytes(block + block / 2, 4);
    const auto result = plan_upload(local, remote);
    EXPECT_EQ(result.signature_requests, 0u);
    ASSERT_EQ(result.plan.size(), 4u);
    const auto& last = static_cast<const baaddblock&>(*result.plan.back());
    EXPECT_EQ(last.position, 3 * block);
    EXPECT_EQ(last.length, block / 2);
}

TEST_F(UploadPlan, AChangedSubblockIsTheOnlyAddedData) {
    const std::string remote = random_bytes(4 * block, 5);
    std::string local = remote;
    const std::string changed = random_bytes(sub, 6);
    // Replaces sub-block 7 of block 2. The other three blocks are copied whole, and block 2 is
    // made up of 15 sub-block copies and one add.
    local.replace(2 * block + 7 * sub, sub, changed);
    const auto result = plan_upload(local, remote);
    EXPECT_EQ(result.signature_requests, 1u);
    EXPECT_EQ(result.summary.master_copies, 3u);
    EXPECT_EQ(result.summary.subblock_copies, 15u);
    EXPECT_EQ(result.summary.added_bytes, sub);
    const auto ranges = blockshandler::get_add_ranges(result.plan);
    // The end of a byte_range is inclusive, hence the - 1.
    EXPECT_EQ(ranges, (std::vector<byte_range>{{2 * block + 7 * sub, 2 * block + 8 * sub - 1}}));
}

TEST_F(UploadPlan, AOneByteChangeAddsOneSubblock) {
    const std::string remote = random_bytes(3 * block + 5000, 7);
    std::string local = remote;
    // XOR with a nonzero value is certain to change the byte. Sub-block 3 of block 1 no longer
    // matches and travels whole, since a sub-block is the smallest unit that can be copied.
    local[block + 3 * sub + 100] ^= 0x5A;
    const auto result = plan_upload(local, remote);
    EXPECT_EQ(result.summary.added_bytes, sub);
}

// A shift of 100 bytes changes the MD5 of every block, so no master copy is possible, but the
// search finds sub-blocks at any offset. Both sizes give 3 * 16 = 48 sub-block copies; the added
// bytes are 100 for the first and 100 + 1000 = 1100 for the second, whose last piece is too short
// to be searched.
TEST_F(UploadPlan, AnInsertionAtTheStartShiftsEverySubblockCopy) {
    for (const std::uint64_t remote_size : {3 * block, 3 * block + 1000}) {
        const std::string remote = random_bytes(remote_size, 8);
        const std::string local = random_bytes(100, 9) + remote;
        const auto result = plan_upload(local, remote);
        EXPECT_EQ(result.summary.master_copies, 0u);
        EXPECT_EQ(result.summary.subblock_copies, remote_size / sub) << remote_size;
        // The first 100 bytes and the remote's shorter last sub-block travel.
        EXPECT_EQ(result.summary.added_bytes, 100 + remote_size % sub) << remote_size;
        for (const auto& action : result.plan) {
            if (action->kind() == blockactionbase::copy_subblock) {
                EXPECT_EQ(action->position,
                          100 + static_cast<const bacopysubblock&>(*action).subblock_number * sub);
            }
        }
    }
}

TEST_F(UploadPlan, AWholeBlockReplacedOnItsBoundariesTravelsWhole) {
    const std::string remote = random_bytes(3 * block, 10);
    std::string local = remote;
    // The new bytes start and end on block boundaries, so the neighbours keep their MD5s and are
    // copied, while nothing inside block 1 matches a remote sub-block.
    local.replace(block, block, random_bytes(block, 11));
    const auto result = plan_upload(local, remote);
    EXPECT_EQ(result.summary.master_copies, 2u);
    EXPECT_EQ(result.summary.added_bytes, block);
    EXPECT_EQ(blockshandler::get_add_ranges(result.plan), (std::vector<byte_range>{{block, 2 * block - 1}}));
}

// The two failures reach the caller differently: missing signatures give an empty optional, while
// an exception from the api passes through with its code kept and the planner's name added after
// that of the api function.
TEST_F(UploadPlan, NoSignaturesMeansNoPlanAndARefusalPassesWithThePlannerName) {
    const std::string path = kestro_test::make_temp_dir("upload") + "/local";
    const std::string local = random_bytes(block + 10, 12);
    kestro_test::write_file(path, local);
    const auto local_md5s = block_md5s_of(local);
    // The remote block differs from the local one, so planning cannot finish without asking for
    // signatures, which is where both failures are set off.
    const auto remote_md5s = block_md5s_of(random_bytes(block, 13));

    remote_file_api failing(random_bytes(block, 13));
    failing.fail_signatures = true;
    EXPECT_FALSE(
        blockshandler::generate_upload_actions(local_md5s, remote_md5s, path, local.size(), 42, failing));

    remote_file_api refusing(random_bytes(block, 13));
    refusing.throw_code = 6;
    try {
        blockshandler::generate_upload_actions(local_md5s, remote_md5s, path, local.size(), 42, refusing);
        FAIL() << "no exception";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(e.code(), 6);
        EXPECT_EQ(call_stack_of(e), (std::list<std::string>{"apifunctions::get_xor_and_md5_sigs()",
                                                            "blockshandler::generate_upload_actions()"}));
    }
}

// A platform that knows its sub-blocks only by MD5 (all their xors are 0): nothing to search.
class unsearchable_api : public remote_file_api {
public:
    unsearchable_api() : remote_file_api("") {}
    // Returns one entry for each requested block, numbered with that block's first sub-block. An
    // entry with xor 0 is kept aside and is not searchable, so the planner has no reason to open
    // the local file.
    std::optional<subblock_signature_table> get_xor_and_md5_sigs(
        std::int64_t, const std::vector<std::uint32_t>& blocks) override {
        subblock_signature_table table;
        for (const std::uint32_t b : blocks)
            table.add(0, {"0123456789abcdef0123456789abcdef", 0, false, b * 16});
        return table;
    }
};

TEST_F(UploadPlan, AddsLongerThanFourGiBAreCut) {
    // Nothing is read: no sub-block can be searched, so the whole file is one gap.
    const std::uint64_t size = 5 * 1024 * MiB + 123;
    blockshandler::md5_list local_md5s;
    // Invented MD5s, one for each block, none of which equals "remote". No block can then be
    // copied, and the path that does not exist shows that the file is not read.
    for (std::uint64_t at = 0; at < size; at += block) local_md5s.push_back("local" + std::to_string(at));
    unsearchable_api api;
    const auto plan =
        blockshandler::generate_upload_actions(local_md5s, {"remote"}, "/nonexistent", size, 42, api);
    ASSERT_TRUE(plan);
    std::uint64_t next = 0;
    for (const auto& action : *plan) {
        // ASSERT and not EXPECT, because the cast below is valid only for an add.
        ASSERT_EQ(action->kind(), blockactionbase::add_block);
        EXPECT_EQ(action->position, next);
        next += static_cast<const baaddblock&>(*action).length;
    }
    EXPECT_EQ(next, size);
    const auto ranges = blockshandler::get_add_ranges(*plan);
    // The gap is longer than one range may be, so the first range has exactly the maximum length
    // and the rest follows in further ranges. The loop below checks that each starts right after
    // the one before, with no byte lost or repeated at a cut.
    EXPECT_EQ(ranges.front(), (byte_range{0, blockshandler::max_range_length - 1}));
    EXPECT_EQ(ranges.back().last, size - 1);
    for (std::size_t i = 1; i < ranges.size(); ++i) ASSERT_EQ(ranges[i].first, ranges[i - 1].last + 1);
}

}  // namespace
