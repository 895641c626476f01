// One LAN download without the network: which block is asked for, when a request is over, how
// pieces become sub-blocks in the file, what is handed back to the rebuilding and when.
#include "block_test_support.h"

#include "support/files.h"
#include "support/sandbox.h"
#include "transfers/lan_file_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace {

using namespace transfers_test;
using lan::file_transfer;
constexpr std::uint32_t sub = blockshandler::subblock_size;
// The clock values handed to the transfer are in microseconds, so 50 * ms is 50,000.
constexpr std::int64_t ms = 1000;

class LanFileTransfer : public ::testing::Test {
protected:
    // The default of 2.5 MiB gives 40 sub-blocks in three blocks, the last with eight. Some tests
    // replace content_ for another size, before transfer_of() reads it. EXPECT is used because
    // ASSERT cannot return early from a constructor.
    explicit LanFileTransfer(std::uint64_t size = 5 * MiB / 2) : content_(random_bytes(size, 11)) {
        kestro_test::write_file(path_, "");
        EXPECT_TRUE(destination_.file.open(path_, win32file::access_read_write, win32file::share_none,
                                           win32file::open_existing));
    }
    ~LanFileTransfer() override { destination_.file.close(); }

    std::uint32_t subblocks() const { return static_cast<std::uint32_t>((content_.size() + sub - 1) / sub); }
    std::uint32_t length_of(std::uint32_t n) const {
        // `n` has to be inside the content: past its end the unsigned difference wraps around and
        // a full length comes out. The 64-bit factor keeps n * sub from overflowing 32 bits.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(sub, content_.size() - n * std::uint64_t{sub}));
    }
    std::string subblock(std::uint32_t n) const { return content_.substr(n * std::uint64_t{sub}, length_of(n)); }

    std::vector<lan_wish> wishes(std::uint32_t first, std::uint32_t last) const {
        std::vector<lan_wish> list;
        for (std::uint32_t n = first; n <= last; ++n) list.push_back({n, md5_of(subblock(n)), length_of(n)});
        return list;
    }
    std::unique_ptr<file_transfer> transfer_of(const std::vector<lan_wish>& list, transfertimer* progress = nullptr) {
        // The transfer writes through the fixture's destination_, so closing that file in a test
        // makes its writes fail. `progress` may be null.
        auto transfer = std::make_unique<file_transfer>(content_.size(), destination_, progress);
        transfer->add_wishes(list);
        return transfer;
    }

    // The data datagrams of sub-block n as a peer sends them (its bytes may be given).
    std::vector<lan::datagram> pieces_of(std::uint32_t n, std::string bytes = {}) const {
        // No bytes given means the real content; a caller passes others to send a damaged
        // sub-block under the same number.
        if (bytes.empty()) bytes = subblock(n);
        return lan::split_subblock(peer_, 9, n, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    static void deliver(file_transfer& transfer, const lan::datagram& piece) {
        // Goes through classify() like a received datagram. The peer shares the group of own_ and
        // has another identifier, otherwise the piece would be discarded and the assertion fail.
        const lan::received r = lan::classify(piece.data(), piece.size(), own_);
        ASSERT_EQ(r.what, lan::kind::block_data);
        transfer.receive(r.data);
    }
    // What the file holds where sub-block n goes (empty when it does not reach that far).
    std::string written(std::uint32_t n) const {
        const std::string bytes = kestro_test::read_file(path_);
        const std::uint64_t at = n * std::uint64_t{sub};
        return at < bytes.size() ? bytes.substr(at, length_of(n)) : std::string();
    }
    static std::vector<std::uint32_t> numbers(const std::vector<lan_chunk>& chunks) {
        std::vector<std::uint32_t> out;
        for (const lan_chunk& chunk : chunks) out.push_back(chunk.subblock_number);
        std::sort(out.begin(), out.end());
        return out;
    }

    static constexpr lan::header own_{1, 2};
    static constexpr lan::header peer_{1, 3};
    std::string content_;
    std::string path_ = kestro_test::make_temp_dir("lan") + "/temp";
    build_destination destination_;
};

TEST_F(LanFileTransfer, AskedBlocksCarryTheWantedSubblocksOfALastBlockTooShortForSixteen) {
    content_ = random_bytes(3 * MiB / 2, 12);  // 1.5 MiB: two blocks, the second of 8 sub-blocks
    auto transfer = transfer_of(wishes(0, 23));
    std::set<std::uint32_t> blocks;
    // Requests are started again and again at time 0 without being ended, which uses up no
    // attempt. With 200 draws, missing one of two blocks is practically ruled out.
    for (int i = 0; i < 200; ++i) {
        const auto choice = transfer->start_next_request(0);
        ASSERT_TRUE(choice);
        blocks.insert(choice->block_index);
        EXPECT_EQ(choice->subblock_mask, choice->block_index == 0 ? 0xFFFF : 0x00FF);
    }
    EXPECT_EQ(blocks, (std::set<std::uint32_t>{0, 1}));  // both are picked, at random

    // Wishes beyond the file or longer than their sub-block are left out.
    auto other = transfer_of({{24, "x", 10}, {40, "x", 10}, {3, "x", sub + 1}});
    // 1.5 MiB ends with sub-block 23, so 24 and 40 lie outside and 3 is one byte too long; nothing
    // is left to ask for.
    EXPECT_FALSE(other->start_next_request(0));
    std::optional<std::vector<lan_chunk>> given_up;
    other->poll(given_up);
    // A set but empty list means that the download has ended with nothing to hand back; an unset
    // one means it is still going.
    ASSERT_TRUE(given_up);
    EXPECT_TRUE(given_up->empty());
}

TEST_F(LanFileTransfer, PiecesInAnyOrderWithRepeatsCompleteASubblockOnce) {
    recording_timer progress;
    auto transfer = transfer_of(wishes(0, subblocks() - 1), &progress);
    const auto choice = transfer->start_next_request(0);
    ASSERT_TRUE(choice);
    // Sub-block 5 exists at full length in every block here, even the last with its eight,
    // whichever block was picked.
    const std::uint32_t n = choice->block_index * 16 + 5;

    std::vector<lan::datagram> pieces = pieces_of(n);
    std::vector<lan::datagram> shuffled = pieces;
    // The first 20 pieces come twice; the fixed seed of the shuffle below makes a failure
    // repeatable.
    shuffled.insert(shuffled.end(), pieces.begin(), pieces.begin() + 20);  // repeats
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    for (const auto& piece : shuffled) deliver(*transfer, piece);
    for (const auto& piece : pieces) deliver(*transfer, piece);  // all again, once complete

    EXPECT_TRUE(written(n) == subblock(n));
    EXPECT_EQ(progress.progressed, sub);
    EXPECT_EQ(transfer->received_bytes(), sub);
    EXPECT_EQ(transfer->request_bytes(), sub);
    EXPECT_EQ(transfer->buffers_in_use(), 0u);
    // The block still wants its other sub-blocks; the one written is no longer asked for.
    EXPECT_EQ(numbers(transfer->offered(choice->block_index, 1u << 5)), std::vector<std::uint32_t>{n});
    // Bit b of the mask stands for sub-block block_index * 16 + b. Nothing came for bit 6, so
    // there is nothing to offer.
    EXPECT_EQ(transfer->offered(choice->block_index, 1u << 6).size(), 0u);
}

TEST_F(LanFileTransfer, ADamagedSubblockIsDroppedAndCompletesLaterFromFreshPieces) {
    auto transfer = transfer_of(wishes(0, subblocks() - 1));
    std::string damaged = subblock(17);
    damaged[1000] ^= 0x01;
    // The MD5 can only be checked once all pieces are in. On a mismatch the whole buffer goes,
    // since nothing tells which piece was wrong, and nothing is counted.
    for (const auto& piece : pieces_of(17, damaged)) deliver(*transfer, piece);
    EXPECT_EQ(transfer->received_bytes(), 0u);
    EXPECT_EQ(transfer->buffers_in_use(), 0u);
    EXPECT_NE(written(17), subblock(17));

    // Pieces whose nonce copies differ are not used at all.
    for (auto piece : pieces_of(17)) {
        // Offset 14 lies in the first nonce copy (13 to 16). The piece still counts as block data
        // in deliver(); it is receive() that drops it.
        piece[14] ^= 0xFF;
        deliver(*transfer, piece);
    }
    EXPECT_EQ(transfer->buffers_in_use(), 0u);

    for (const auto& piece : pieces_of(17)) deliver(*transfer, piece);
    EXPECT_TRUE(written(17) == subblock(17));
    EXPECT_EQ(transfer->received_bytes(), sub);
}

TEST_F(LanFileTransfer, PiecesOutsideTheirSubblockAreIgnored) {
    content_ = random_bytes(sub + 1000, 13);  // the last sub-block is 1,000 bytes long
    auto transfer = transfer_of(wishes(0, 1));
    const std::string last = subblock(1);
    const auto bytes = reinterpret_cast<const std::uint8_t*>(last.data());
    // Offset 1000 is the first one past the 1,000-byte sub-block; the next piece starts inside at
    // 999 but its two bytes end at 1,001.
    const lan::datagram beyond = lan::encode_block_data(peer_, 9, {1, 1, 1, 1}, 1, 1000, bytes, 1);
    const lan::datagram overlong = lan::encode_block_data(peer_, 9, {1, 1, 1, 1}, 1, 999, bytes, 2);
    deliver(*transfer, beyond);
    deliver(*transfer, overlong);
    EXPECT_EQ(transfer->buffers_in_use(), 0u);
    deliver(*transfer, lan::encode_block_data(peer_, 9, {1, 1, 1, 1}, 1, 0, bytes, 1000));
    EXPECT_EQ(transfer->received_bytes(), 1000u);
    EXPECT_TRUE(written(1) == last);
}

TEST_F(LanFileTransfer, WithNoPeerEveryBlockIsAskedForTwiceThenHandedBack) {
    auto transfer = transfer_of(wishes(0, subblocks() - 1));
    // Filled on purpose: poll() has to clear an old list while blocks are pending.
    std::optional<std::vector<lan_chunk>> given_up = std::vector<lan_chunk>{{99, 1}};
    transfer->poll(given_up);
    EXPECT_FALSE(given_up);  // still going: no list

    std::map<std::uint32_t, int> asked;
    std::int64_t now = 0;
    // Ends when no block has an attempt left: three blocks with two each make six requests.
    while (const auto choice = transfer->start_next_request(now)) {
        ++asked[choice->block_index];
        const std::int64_t sent = now;
        // The timer checks every 50 ms; a first request is over once more than 100 ms passed,
        // a second once more than 200 ms passed.
        while (!transfer->request_over(now += 50 * ms)) {
        }
        // Exactly 100 ms is not yet over, so the 50 ms steps end a first request at 150, and in
        // the same way a second one at 250 instead of 200.
        EXPECT_EQ(now - sent, asked[choice->block_index] == 1 ? 150 * ms : 250 * ms);
    }
    EXPECT_EQ(asked, (std::map<std::uint32_t, int>{{0, 2}, {1, 2}, {2, 2}}));

    transfer->poll(given_up);
    ASSERT_TRUE(given_up);
    std::vector<std::uint32_t> expected(subblocks());
    for (std::uint32_t n = 0; n < subblocks(); ++n) expected[n] = n;
    EXPECT_EQ(numbers(*given_up), expected);
    std::uint64_t total = 0;
    for (const lan_chunk& chunk : *given_up) total += chunk.length;
    EXPECT_EQ(total, content_.size());

    transfer->poll(given_up);  // reported once; nothing pending any more
    ASSERT_TRUE(given_up);
    EXPECT_TRUE(given_up->empty());
}

TEST_F(LanFileTransfer, ARequestThatBringsASubblockCostsNoAttempt) {
    auto transfer = transfer_of(wishes(0, 15));
    ASSERT_EQ(transfer->start_next_request(0)->block_index, 0u);
    for (const auto& piece : pieces_of(3)) deliver(*transfer, piece);
    EXPECT_FALSE(transfer->request_over(100 * ms));
    EXPECT_TRUE(transfer->request_over(101 * ms));
    // Six requests in all for block 0, more than the two fruitless ones after which it would be
    // handed back. Each brings one new sub-block, 4 to 8 after the 3 above.
    for (int round = 1; round <= 5; ++round) {  // fruitful rounds: never given up
        ASSERT_TRUE(transfer->start_next_request(round * 1000 * ms));
        for (const auto& piece : pieces_of(3 + round)) deliver(*transfer, piece);
        EXPECT_TRUE(transfer->request_over(round * 1000 * ms + 101 * ms));
    }
    std::optional<std::vector<lan_chunk>> given_up;
    transfer->poll(given_up);
    EXPECT_FALSE(given_up);

    // A request whose block completes is over at the next check.
    ASSERT_TRUE(transfer->start_next_request(10'000 * ms));
    for (std::uint32_t n = 0; n < 16; ++n)
        if (n < 3 || n > 8)
            for (const auto& piece : pieces_of(n)) deliver(*transfer, piece);
    // Only 50 ms have passed, less than the limit: the completed block alone ends the request.
    EXPECT_TRUE(transfer->request_over(10'000 * ms + 50 * ms));
    transfer->poll(given_up);
    ASSERT_TRUE(given_up);
    EXPECT_TRUE(given_up->empty());
    EXPECT_EQ(transfer->received_bytes(), 16u * sub);
    EXPECT_TRUE(kestro_test::read_file(path_).substr(0, MiB) == content_.substr(0, MiB));
}

TEST_F(LanFileTransfer, SubblocksTakenElsewhereAreNoLongerWanted) {
    auto transfer = transfer_of(wishes(0, subblocks() - 1));
    // Takes all of block 1 and, below, the first four sub-blocks of block 0, whose mask bits 0 to
    // 3 are then clear: 0xFFFF becomes 0xFFF0.
    for (std::uint32_t n = 16; n < 32; ++n) transfer->take({n, sub});
    for (std::uint32_t n = 0; n < 4; ++n) transfer->take({n, sub});
    for (int i = 0; i < 50; ++i) {
        const auto choice = transfer->start_next_request(0);
        ASSERT_TRUE(choice);
        EXPECT_NE(choice->block_index, 1u);  // its page is gone
        if (choice->block_index == 0) {
            EXPECT_EQ(choice->subblock_mask, 0xFFF0);
        }
    }
    for (const auto& piece : pieces_of(20)) deliver(*transfer, piece);
    for (const auto& piece : pieces_of(2)) deliver(*transfer, piece);
    EXPECT_EQ(transfer->received_bytes(), 0u);
    EXPECT_EQ(transfer->buffers_in_use(), 0u);
}

TEST_F(LanFileTransfer, PiecesNobodyAskedForHoldBoundedMemory) {
    // 20 blocks, so the 19 not asked for offer 304 first pieces, more than the limit lets in.
    content_ = random_bytes(20 * MiB, 14);
    auto transfer = transfer_of(wishes(0, subblocks() - 1));
    const auto choice = transfer->start_next_request(0);
    ASSERT_TRUE(choice);
    // One piece per sub-block opens its buffer without completing it, so the buffers stay and can
    // be counted.
    for (std::uint32_t n = 0; n < subblocks(); ++n)
        if (n / 16 != choice->block_index) deliver(*transfer, pieces_of(n).front());
    EXPECT_EQ(transfer->buffers_in_use(), file_transfer::max_unrequested_buffers);
    for (std::uint32_t bit = 0; bit < 16; ++bit)  // the asked block is always taken in
        deliver(*transfer, pieces_of(choice->block_index * 16 + bit).front());
    EXPECT_EQ(transfer->buffers_in_use(), file_transfer::max_unrequested_buffers + 16);

    // Buffers of given-up blocks are let go.
    for (std::int64_t now = 0; transfer->start_next_request(now);)
        while (!transfer->request_over(now += 50 * ms)) {
        }
    std::optional<std::vector<lan_chunk>> given_up;
    transfer->poll(given_up);
    ASSERT_TRUE(given_up);
    EXPECT_EQ(given_up->size(), subblocks());
    EXPECT_EQ(transfer->buffers_in_use(), 0u);
}

TEST_F(LanFileTransfer, AnUnwritableSubblockStaysWanted) {
    auto transfer = transfer_of(wishes(0, subblocks() - 1));
    // The pieces are complete and their MD5 is right, but the write fails: the sub-block is not
    // counted and stays wanted, so the same pieces sent after reopening finish it.
    destination_.file.close();
    for (const auto& piece : pieces_of(4)) deliver(*transfer, piece);
    EXPECT_EQ(transfer->received_bytes(), 0u);
    ASSERT_TRUE(destination_.file.open(path_, win32file::access_read_write, win32file::share_none,
                                       win32file::open_existing));
    for (const auto& piece : pieces_of(4)) deliver(*transfer, piece);
    EXPECT_EQ(transfer->received_bytes(), sub);
    EXPECT_TRUE(written(4) == subblock(4));
}

// A transfer that the speed manager stopped: its reports throw.
class throwing_timer : public recording_timer {
public:
    // Adds before throwing, so the total shows that the call was made.
    void add_progress(std::uint64_t bytes, bool) override {
        progressed += bytes;
        throw tessalyexception(14, "", "apifunctions::update_transfer_in_progress()");
    }
};

TEST_F(LanFileTransfer, AProgressThatThrowsDoesNotStopTheDownload) {
    throwing_timer progress;
    auto transfer = transfer_of(wishes(0, subblocks() - 1), &progress);
    // Two sub-blocks, so that the second shows the transfer still takes pieces and reports
    // progress after the first report threw.
    for (std::uint32_t n : {1u, 2u})
        for (const auto& piece : pieces_of(n)) deliver(*transfer, piece);
    EXPECT_EQ(progress.progressed, 2u * sub);
    EXPECT_EQ(transfer->received_bytes(), 2u * sub);
}

TEST_F(LanFileTransfer, ItOffersWhatIsAlreadyInTheFileBeingBuilt) {
    // Sub-blocks 0-39 of a 2.5 MiB file; block 0 wanted whole, block 1 from sub-block 20 on,
    // block 2 (the last, 8 sub-blocks) not wanted at all.
    auto transfer = transfer_of(wishes(0, 15));
    // Leaves 16 to 19 out of the wishes: what is not wished for counts as already in the file and
    // can be offered.
    transfer->add_wishes(wishes(20, 31));
    for (const auto& piece : pieces_of(3)) deliver(*transfer, piece);
    const auto offered = [&](std::uint32_t block, std::uint16_t mask) { return numbers(transfer->offered(block, mask)); };
    EXPECT_EQ(offered(0, 0xFFFF), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(offered(1, 0xFFFF), (std::vector<std::uint32_t>{16, 17, 18, 19}));
    EXPECT_EQ(offered(1, 0x0003), (std::vector<std::uint32_t>{16, 17}));
    // The mask asks for 16 sub-blocks, yet the file ends after number 39, so eight are offered.
    EXPECT_EQ(offered(2, 0xFFFF), (std::vector<std::uint32_t>{32, 33, 34, 35, 36, 37, 38, 39}));
    EXPECT_TRUE(offered(3, 0xFFFF).empty());
    // Bit 7 of block 2 is sub-block 2 * 16 + 7 = 39, the last of the file.
    EXPECT_EQ(transfer->offered(2, 0x0080).front().length, length_of(39));
}

}  // namespace
