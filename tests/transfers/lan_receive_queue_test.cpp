// The bounded queue between the receiving socket and the worker: a byte cap for all senders, a
// share per sender, and the bookkeeping each datagram costs.
#include "transfers/lan_receive_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lan::receive_queue;

// Fills a small queue until it refuses, then compares the accepted counts with ones worked out
// from the cap, a sender's quarter of it and the cost of an entry.
constexpr std::uint64_t capacity = 64 * 1024;
const std::vector<std::uint8_t> datagram(1000, 0xAB);

std::uint64_t cost(std::size_t length) { return length + receive_queue::entry_overhead; }

// Ends only because the queue refuses in the end. The length must not exceed the 1000 bytes of the
// shared datagram.
int fill(receive_queue& queue, const std::string& sender, std::size_t length = datagram.size()) {
    int accepted = 0;
    while (queue.push(datagram.data(), length, sender)) ++accepted;
    return accepted;
}

TEST(LanReceiveQueue, OneSenderGetsAQuarterAndTheWholeQueueStaysUnderItsCap) {
    receive_queue queue(capacity);
    const int first = fill(queue, "192.0.2.10");
    // The share must stay below a quarter, hence the minus one. Were the overhead 128, 16383 /
    // 1128 would give 14.
    EXPECT_EQ(first, static_cast<int>((capacity / 4 - 1) / cost(1000)));
    EXPECT_LT(queue.queued_bytes(), capacity / 4);

    int others = 0;
    for (int sender = 0; sender < 10; ++sender) others += fill(queue, "192.0.2." + std::to_string(20 + sender));
    EXPECT_EQ(others, static_cast<int>((capacity - 1) / cost(1000)) - first);
    EXPECT_LT(queue.queued_bytes(), capacity);
    EXPECT_EQ(queue.high_water(), queue.queued_bytes());
    // Holds only while the room left is smaller than the cost of one byte: with an overhead of
    // 128, 58 datagrams leave 111, under 129. Recheck it when changing the cap or sizes.
    EXPECT_FALSE(queue.push(datagram.data(), 1, "192.0.2.99"));
}

TEST(LanReceiveQueue, TinyDatagramsAreChargedTheirBookkeeping) {
    receive_queue queue(capacity);
    EXPECT_EQ(fill(queue, "192.0.2.10", 8), static_cast<int>((capacity / 4 - 1) / cost(8)));
}

TEST(LanReceiveQueue, OldestFirstAndRoomAgainOnceDrained) {
    receive_queue queue(capacity);
    const std::uint8_t first[] = {1, 2, 3};
    ASSERT_TRUE(queue.push(first, sizeof first, "192.0.2.1"));
    const int more = fill(queue, "192.0.2.1");
    ASSERT_GT(more, 0);

    lan::queued_datagram out;
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(first, first + 3));
    EXPECT_EQ(out.sender, "192.0.2.1");
    EXPECT_TRUE(queue.push(datagram.data(), 100, "192.0.2.1"));  // the sender's share has room again

    while (queue.pop(out)) {
    }
    EXPECT_EQ(queue.queued_bytes(), 0u);
    EXPECT_EQ(queue.size(), 0u);
    // The same count as with the 3-byte entry in front, as that entry fitted in the slack.
    EXPECT_EQ(fill(queue, "192.0.2.1"), more);
    queue.clear();
    EXPECT_EQ(queue.queued_bytes(), 0u);
    EXPECT_FALSE(queue.pop(out));
}

}  // namespace
