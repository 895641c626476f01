// Who this client has heard from, how many sub-blocks it answers a request with, and how many
// bytes of answers it lets each requester and all of them draw.

#include "transfers/lan_answer_budget.h"
#include "transfers/lan_answer_counts.h"
#include "transfers/lan_peers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::int64_t second = 1'000'000;

TEST(LanPeers, AtMostFiveHundredPeersEachForgottenFiveMinutesAfterItWasLastHeard) {
    lan::peer_table peers;
    for (std::uint32_t id = 1; id <= 500; ++id) peers.register_peer(id, "192.0.2.1", id < 100 ? 0 : 200 * second);
    EXPECT_EQ(peers.size(), 500u);
    EXPECT_TRUE(peers.register_peer(7, "192.0.2.1", 250 * second));  // a known peer is heard again
    EXPECT_EQ(peers.size(), 500u);
    EXPECT_TRUE(peers.knows(7, "192.0.2.1"));
    EXPECT_TRUE(peers.knows(8, "192.0.2.1"));

    peers.expire(300 * second);
    EXPECT_EQ(peers.size(), 500u);
    peers.expire(300 * second + 1);
    EXPECT_EQ(peers.size(), 402u);
    EXPECT_FALSE(peers.knows(8));
    EXPECT_TRUE(peers.knows(7));
    peers.clear();
    EXPECT_EQ(peers.size(), 0u);
}

// A hello is the word of whoever sent it: it neither moves a known identifier nor keeps it alive.
TEST(LanPeers, AKnownPeerHeardFromElsewhereStaysWhereItWas) {
    lan::peer_table peers;
    peers.register_peer(7, "192.0.2.1", 0);
    EXPECT_FALSE(peers.register_peer(7, "192.0.2.3", 250 * second));
    EXPECT_TRUE(peers.knows(7, "192.0.2.1"));
    EXPECT_FALSE(peers.knows(7, "192.0.2.3"));
    peers.vouch(7, "192.0.2.3", 250 * second);  // nor does a request from there
    peers.expire(300 * second + 1);
    EXPECT_FALSE(peers.knows(7));
    // Once forgotten, the identifier may be heard anew from anywhere.
    EXPECT_TRUE(peers.register_peer(7, "192.0.2.3", 301 * second));
    EXPECT_TRUE(peers.knows(7, "192.0.2.3"));
}

// A full table takes a newcomer in place of its stalest entry; the peers whose requests showed
// they hold the files go last.
TEST(LanPeers, AFullTableForgetsItsStalestEntryForANewcomer) {
    lan::peer_table peers;
    peers.register_peer(1, "192.0.2.1", 0);
    peers.vouch(1, "192.0.2.1", 0);
    for (std::uint32_t id = 2; id <= 500; ++id) peers.register_peer(id, "192.0.2.9", id * second);
    const struct {
        std::uint32_t newcomer;
        std::uint32_t forgotten;
    } turns[] = {{501, 2}, {502, 3}, {503, 4}};
    for (const auto& turn : turns) {
        EXPECT_TRUE(peers.register_peer(turn.newcomer, "192.0.2.2", 600 * second + turn.newcomer));
        EXPECT_TRUE(peers.knows(turn.newcomer, "192.0.2.2")) << turn.newcomer;
        EXPECT_FALSE(peers.knows(turn.forgotten)) << turn.newcomer;
        EXPECT_EQ(peers.size(), 500u);
    }
    EXPECT_TRUE(peers.knows(1));

    // Five hundred more newcomers push out every peer that never proved anything first.
    for (std::uint32_t id = 1000; id < 1499; ++id) peers.register_peer(id, "192.0.2.9", 700 * second + id);
    EXPECT_TRUE(peers.knows(1));
    EXPECT_FALSE(peers.knows(503));
    EXPECT_EQ(peers.size(), 500u);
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

TEST(LanAnswerBudget, APeerAndAllPeersTogetherDrawTheirBurstAtOnceThenTheirRate) {
    const lan::answer_budget::limits per_peer{1000, 500};
    const lan::answer_budget::limits total{1500, 800};
    lan::answer_budget budget(per_peer, total);
    EXPECT_TRUE(budget.take(1, 500, 0));
    EXPECT_FALSE(budget.take(1, 1, 0));    // the peer's burst is spent
    EXPECT_TRUE(budget.take(2, 300, 0));
    EXPECT_FALSE(budget.take(3, 1, 0));    // all peers' burst is spent
    EXPECT_FALSE(budget.take(1, 101, 100'000));  // a tenth of a second: 100 for a peer, 150 in all
    EXPECT_TRUE(budget.take(1, 100, 100'000));
    EXPECT_TRUE(budget.take(3, 50, 100'000));  // a refusal took nothing from the peer
    EXPECT_FALSE(budget.take(3, 1, 100'000));

    // A peer asking every millisecond for a second draws its burst and one second's rate.
    lan::answer_budget alone(per_peer, {1'000'000, 1'000'000});
    std::uint64_t drawn = 0;
    for (std::int64_t now = 0; now <= 1'000'000; now += 1000)
        while (alone.take(7, 10, now)) drawn += 10;
    EXPECT_LE(drawn, per_peer.burst + per_peer.rate);
    EXPECT_GE(drawn, per_peer.burst + per_peer.rate - 10);

    // Unused, a budget refills to its burst and no further.
    EXPECT_FALSE(alone.take(7, 501, 60'000'000));
    EXPECT_TRUE(alone.take(7, 500, 60'000'000));
}

}  // namespace
