// Download plans: completing a file in place, and building the remote version from an older
// local copy. Each plan is checked by rebuilding the remote version from it in memory.
#include "block_test_support.h"

#include "core/translations.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using namespace transfers_test;
// Both sizes come from the code under test. A block holds 16 sub-blocks, and the tests place their
// changes by offsets built from these two.
constexpr std::uint64_t sub = blockshandler::subblock_size;
constexpr std::uint64_t block = blockshandler::block_size;

struct rebuilt {
    std::string content;
    std::uint64_t fetched = 0;
    std::size_t adds = 0;
    std::size_t actions = 0;
};

// Applies the plan as the rebuild does: `start` is what the destination holds, copies read the
// local file, adds fetch the remote bytes (and must carry their MD5).
rebuilt rebuild(const block_plan& plan, std::string start, const std::string& local,
                const std::string& remote) {
    // The replay walks the plan front to back as it was returned and does not sort it, so the
    // order is checked here.
    EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end(), block_action_before));
    rebuilt out;
    out.actions = plan.size();
    // Cuts or zero-fills the destination to the remote size before any action. `replace` throws
    // for an offset past the end, and a byte that no action covers keeps its old or zero value and
    // shows up in the caller's comparison.
    start.resize(remote.size(), '\0');
    for (const auto& action : plan) {
        if (action->kind() == blockactionbase::copy_master_block) {
            const auto index = static_cast<const bacopymasterblock&>(*action).block_index;
            // For copies, `position` is the offset in the local file and the block index gives the
            // place in the result. `substr` stops at the end of the local file, so a short last
            // block yields and replaces fewer bytes.
            const std::string bytes = local.substr(action->position, block);
            start.replace(index * block, bytes.size(), bytes);
        } else if (action->kind() == blockactionbase::copy_subblock) {
            const auto number = static_cast<const bacopysubblock&>(*action).subblock_number;
            const std::string bytes = local.substr(action->position, sub);
            start.replace(number * sub, bytes.size(), bytes);
        } else {
            const auto& add = static_cast<const baaddblock&>(*action);
            EXPECT_LE(add.length, sub);
            // An add has a single offset, used both to read the remote version and to write the
            // result, since fetched bytes do not move.
            const std::string bytes = remote.substr(add.position, add.length);
            EXPECT_EQ(add.md5, md5_of(bytes)) << add.position;
            start.replace(add.position, bytes.size(), bytes);
            out.fetched += add.length;
            ++out.adds;
        }
    }
    out.content = std::move(start);
    return out;
}

class DownloadPlan : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }

    std::string write(const std::string& content) {
        const std::string path = dir_ + "/local" + std::to_string(++files_);
        kestro_test::write_file(path, content);
        return path;
    }

    // Plans the download of the platform's version over the older copy `local` and rebuilds it
    // from the plan, which must give the platform's version.
    rebuilt rebuild_from_copy(const std::string& local, remote_file_api& api) {
        // The remote digests come first here and the local ones second, the reverse of
        // generate_download_actions(). Both lists come from block_md5s_of(), so the compiler would
        // accept them swapped.
        const auto plan = blockshandler::generate_missing_parts_actions(
            block_md5s_of(api.content()), block_md5s_of(local), write(local), api.content().size(), 42, api);
        EXPECT_TRUE(plan);
        if (!plan) return {};
        rebuilt result = rebuild(*plan, "", local, api.content());
        EXPECT_TRUE(result.content == api.content());
        return result;
    }

    std::string dir_ = kestro_test::make_temp_dir("download");
    int files_ = 0;
};

TEST_F(DownloadPlan, WithoutALocalFileEverySubblockIsFetchedWithItsMd5) {
    const std::string remote = random_bytes(2 * block + block / 2 + 7, 1);
    remote_file_api api(remote);
    const auto plan = blockshandler::generate_download_actions({}, block_md5s_of(remote), dir_ + "/none",
                                                               remote.size(), 42, api);
    ASSERT_TRUE(plan);
    const rebuilt result = rebuild(*plan, "", "", remote);
    EXPECT_TRUE(result.content == remote);
    EXPECT_EQ(result.adds, 41u);  // 40 full sub-blocks and a short one
    EXPECT_EQ(api.subblock_requests, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}}));
}

TEST_F(DownloadPlan, CompletingInPlaceFetchesOnlyTheChangedSubblocks) {
    const std::string remote = random_bytes(3 * block, 2);
    std::string local = remote;
    // The ten bytes fall inside sub-block 5 of block 1, so that block's digest changes while its
    // other 15 sub-blocks stay equal.
    local.replace(block + 5 * sub + 3, 10, "0123456789");
    // Leaves blocks 0 and 1 whole and block 2 with four full sub-blocks and 100 bytes of the
    // fifth, which has to be fetched whole.
    local.resize(2 * block + 4 * sub + 100);  // an interrupted earlier attempt
    remote_file_api api(remote);
    const std::string path = write(local);
    const auto plan = blockshandler::generate_download_actions(block_md5s_of(local), block_md5s_of(remote),
                                                               path, remote.size(), 42, api);
    ASSERT_TRUE(plan);
    const rebuilt result = rebuild(*plan, local, local, remote);
    EXPECT_TRUE(result.content == remote);
    EXPECT_EQ(api.subblock_requests, (std::vector<std::vector<std::uint32_t>>{{1, 2}}));
    EXPECT_EQ(result.fetched, sub + (16 - 4) * sub);  // the changed one, and block 2 from its 5th on
}

TEST_F(DownloadPlan, ARemoteFileShorterThanTheLocalOneIsPlannedUpToItsSize) {
    const std::string remote = random_bytes(block + block / 2, 3);
    // Local block 1 runs on past the remote end, so its whole-block digest differs although its
    // first eight sub-blocks are right. The plan still has to be empty: removing the surplus is
    // not one of its actions.
    const std::string local = remote + random_bytes(block, 4);
    remote_file_api api(remote);
    const auto plan = blockshandler::generate_download_actions(block_md5s_of(local), block_md5s_of(remote),
                                                               write(local), remote.size(), 42, api);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->empty());
}

TEST_F(DownloadPlan, FailuresOfTheInPlacePlan) {
    const std::string remote = random_bytes(block, 5);
    const std::string local = random_bytes(block, 6);
    // Opened before the first call because the messages of all three cases are read from it
    // together at the end.
    kestro_test::log_capture log;

    remote_file_api failing(remote);
    failing.fail_signatures = true;
    EXPECT_FALSE(blockshandler::generate_download_actions(block_md5s_of(local), block_md5s_of(remote),
                                                          write(local), remote.size(), 42, failing));

    remote_file_api api(remote);  // the local file is gone: its sub-blocks cannot be read
    EXPECT_FALSE(blockshandler::generate_download_actions(block_md5s_of(local), block_md5s_of(remote),
                                                          dir_ + "/gone", remote.size(), 42, api));

    remote_file_api refusing(remote);
    refusing.throw_code = 6;
    try {
        blockshandler::generate_download_actions(block_md5s_of(local), block_md5s_of(remote), write(local),
                                                 remote.size(), 42, refusing);
        ADD_FAILURE() << "no exception";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(call_stack_of(e).back(), "blockshandler::generate_download_actions()");
    }
    const std::string text = log.text();
    EXPECT_NE(
        text.find(
            "[Blo] blockshandler::generate_download_actions() Impossible de recuperer les blocs manquants"),
        std::string::npos);
    EXPECT_NE(
        text.find(
            "[Blo] blockshandler::generate_download_actions() Impossible de récuperer les hashs locaux"),
        std::string::npos);
    EXPECT_NE(text.find("[Blo] blockshandler::generate_download_actions() problème de droits"),
              std::string::npos);
}

TEST_F(DownloadPlan, FromAnOlderCopyKnownBlocksAndSubblocksAreCopied) {
    const std::string local = random_bytes(4 * block + 300, 7);
    std::string remote = local.substr(2 * block, 2 * block);  // blocks moved to the front
    // The shift puts the sub-blocks of remote block 2 off the local sub-block grid: its sub-block
    // 1, for one, matches the local bytes from sub - 50 on. Such matches can only be found by
    // looking at unaligned offsets.
    remote += random_bytes(50, 8) + local.substr(0, block);   // a block shifted by 50 bytes
    remote += local.substr(4 * block);                        // the short tail
    remote[2 * block + 5 * sub] ^= 1;                         // one changed byte
    remote_file_api api(remote);
    const rebuilt result = rebuild_from_copy(local, api);
    // Remote blocks 0 and 1 equal local blocks 2 and 3 and are recognised by their block digests,
    // so signatures are needed for the other two only.
    EXPECT_EQ(api.signature_requests, (std::vector<std::vector<std::uint32_t>>{{2, 3}}));
    // The sub-block with the 50 new bytes, the changed one, and the short last one.
    EXPECT_EQ(result.fetched, 2 * sub + 350);
}

TEST_F(DownloadPlan, ARemoteSubblockStartingWithThirtyTwoZeroBytesIsFetchedInTheFirstAttempt) {
    const std::string local = random_bytes(2 * block, 9);
    std::string remote = local;
    // Only sub-block 3 of block 1 changes, and only in its first 32 bytes. The other 31 sub-blocks
    // must come from the local copy.
    std::fill(remote.begin() + block + 3 * sub, remote.begin() + block + 3 * sub + 32, '\0');
    remote_file_api api(remote);
    const rebuilt result = rebuild_from_copy(local, api);
    EXPECT_EQ(result.fetched, sub);
}

TEST_F(DownloadPlan, AnOlderCopyHoldingEveryBlockNeedsNoSignatures) {
    const std::string local = random_bytes(3 * block, 10);
    // Rotates the blocks to the order 2, 0, 1. Each digest is known, only elsewhere in the file,
    // so three whole-block copies are enough.
    remote_file_api api(local.substr(2 * block) + local.substr(0, 2 * block));
    const rebuilt result = rebuild_from_copy(local, api);
    EXPECT_TRUE(api.signature_requests.empty());
    EXPECT_EQ(result.actions, 3u);
    EXPECT_EQ(result.fetched, 0u);
}

TEST_F(DownloadPlan, MissingPartsWithoutSignaturesOrRefused) {
    const std::string local = random_bytes(block, 11);
    const std::string remote = random_bytes(block, 12);
    remote_file_api failing(remote);
    failing.fail_signatures = true;
    // The single remote block matches nothing local, so signatures are needed; when they cannot be
    // had, there is no plan. An exception from the API, as below, is passed on instead.
    EXPECT_FALSE(blockshandler::generate_missing_parts_actions(block_md5s_of(remote), block_md5s_of(local),
                                                               write(local), remote.size(), 42, failing));
    remote_file_api refusing(remote);
    refusing.throw_code = 6;
    try {
        blockshandler::generate_missing_parts_actions(block_md5s_of(remote), block_md5s_of(local),
                                                      write(local), remote.size(), 42, refusing);
        ADD_FAILURE() << "no exception";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(call_stack_of(e).back(), "blockshandler::generate_missing_parts_actions()");
    }
}

}  // namespace
