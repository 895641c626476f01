// Who this client has heard from, and how many sub-blocks it answers a request with.
#include "transfers/lan_answer_counts.h"
#include "transfers/lan_peers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t second = 1'000'000;

TEST(LanPeers, AtMostFiveHundredPeersEachForgottenFiveMinutesAfterItCame) {
    lan::peer_table peers;
    for (std::uint32_t id = 1; id <= 500; ++id) peers.register_peer(id, "192.0.2.1", id < 100 ? 0 : 200 * second);
    EXPECT_EQ(peers.size(), 500u);
    peers.register_peer(501, "192.0.2.2", 250 * second);
    EXPECT_FALSE(peers.knows(501));
    peers.register_peer(7, "192.0.2.3", 250 * second);  // a known peer moves, keeping its time
    EXPECT_EQ(peers.size(), 500u);

    peers.expire(300 * second);
    EXPECT_EQ(peers.size(), 500u);
    peers.expire(300 * second + 1);
    EXPECT_EQ(peers.size(), 401u);
    EXPECT_FALSE(peers.knows(7));
    peers.register_peer(501, "192.0.2.2", 301 * second);
    EXPECT_TRUE(peers.knows(501));
    peers.clear();
    EXPECT_EQ(peers.size(), 0u);
}

TEST(LanAnswerCounts, AnswersDoubleUpToABlockAndStayAtOneOnceAnotherHolderSends) {
    lan::answer_counts counts;
    std::vector<std::uint32_t> answers;
    for (int i = 0; i < 7; ++i) answers.push_back(counts.next_answer(5));
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 16, 16}));

    counts.seen_data(5);
    EXPECT_EQ(counts.next_answer(5), 1u);
    EXPECT_EQ(counts.next_answer(5), 1u);

    counts.seen_data(6);  // data of a file never asked for: remembered at one
    EXPECT_EQ(counts.next_answer(6), 1u);
    EXPECT_EQ(counts.next_answer(6), 1u);
}

TEST(LanAnswerCounts, AnEleventhFilePushesOutTheFiveOldest) {
    lan::answer_counts counts;
    for (std::uint32_t file = 1; file <= 10; ++file) counts.next_answer(file);
    EXPECT_EQ(counts.size(), 10u);
    counts.next_answer(11);
    EXPECT_EQ(counts.size(), 6u);
    for (std::uint32_t file = 1; file <= 5; ++file) EXPECT_FALSE(counts.remembers(file)) << file;
    for (std::uint32_t file = 6; file <= 11; ++file) EXPECT_TRUE(counts.remembers(file)) << file;
    EXPECT_EQ(counts.next_answer(1), 1u);  // asked again: a new first answer
    EXPECT_EQ(counts.next_answer(11), 2u);
}

}  // namespace
