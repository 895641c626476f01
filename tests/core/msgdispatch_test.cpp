/*
 * The tests drive a process-wide dispatcher that holds messages in two independent stores: a
 * mailbox searched by the keys a message contains, and named groups that are taken whole. Messages
 * are owned pointers that move in through send or post and out through a fetch, so fetching also
 * removes what it returns. Integer ids stand for the messages in the comparisons. Because the
 * instance is shared state, the fixture destroys it around each test. The last two tests run
 * producers and readers in parallel to check for lost, doubled or reordered messages.
 */
#include "core/msgdispatch.h"

#include "core/message_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using bag = genericcontainer<std::string>;
using message_ptr = msgdispatch::message_ptr;

message_ptr message_with(const std::string& key, int id) {
    auto m = std::make_unique<bag>();
    m->set(key, true);
    m->set("id", id);
    return m;
}

// Keeps the order of the batch, so comparing the result checks order as well as content. A null
// entry would be dereferenced here.
std::vector<int> ids_of(const std::vector<message_ptr>& messages) {
    std::vector<int> ids;
    for (const auto& m : messages) ids.push_back(m->get<int>("id"));
    return ids;
}

// Each test starts from a fresh, empty dispatcher.
class MsgDispatch : public ::testing::Test {
protected:
    void SetUp() override { msgdispatch::destroy_instance(); }
    void TearDown() override { msgdispatch::destroy_instance(); }
    // Asks for the instance on every call instead of keeping a pointer, which would dangle after
    // destroy_instance().
    msgdispatch& d() { return *msgdispatch::instance(); }
};

TEST_F(MsgDispatch, MailboxGivesEveryMessageHoldingTheKeyAndKeepsTheOthersInOrder) {
    d().send(message_with("x", 1));  // A
    d().send(message_with("y", 2));  // B
    d().send(message_with("x", 3));  // C
    d().send(message_with("y", 4));

    EXPECT_EQ(ids_of(d().fetch_messages("x")), (std::vector<int>{1, 3}));
    EXPECT_TRUE(d().fetch_messages("x").empty());
    EXPECT_EQ(ids_of(d().fetch_messages("y")), (std::vector<int>{2, 4}));
}

TEST_F(MsgDispatch, MessageWithTwoKeysGoesToWhicheverKeyIsFetchedFirst) {
    auto both = message_with(MSG_CLOSE_APP, 7);
    // The value is false on purpose: a message matches because the key is present, whatever its
    // value.
    both->set(MSG_SYNC_PAUSED, false);
    d().send(std::move(both));

    const auto taken = d().fetch_messages(MSG_SYNC_PAUSED);
    ASSERT_EQ(ids_of(taken), std::vector<int>{7});
    EXPECT_FALSE(taken[0]->get<bool>(MSG_SYNC_PAUSED));
    // The first fetch took ownership of the message, so its other key no longer finds it.
    EXPECT_TRUE(d().fetch_messages(MSG_CLOSE_APP).empty());
}

TEST_F(MsgDispatch, GroupKeepsPostingOrderAndIsTakenWhole) {
    d().post(message_with("m", 1), GUI_MSGS);
    d().post(message_with("m", 2), GUI_MSGS);
    // Posted between two GUI messages to show that taking one group neither includes nor disturbs
    // another.
    d().post(message_with("m", 10), TASK_OP_GROUP);
    d().post(message_with("m", 3), GUI_MSGS);

    EXPECT_EQ(ids_of(d().fetch_group(GUI_MSGS)), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(d().fetch_group(GUI_MSGS).empty());

    d().post(message_with("m", 4), GUI_MSGS);
    EXPECT_EQ(ids_of(d().fetch_group(GUI_MSGS)), std::vector<int>{4});
    EXPECT_EQ(ids_of(d().fetch_group(TASK_OP_GROUP)), std::vector<int>{10});
}

TEST_F(MsgDispatch, GroupsAndMailboxAreSeparateStores) {
    // The same text serves as group name and as message key, and the posted message even holds the
    // key "x". The mailbox must still give only message 2.
    d().post(message_with("x", 1), "x");
    d().send(message_with("x", 2));

    EXPECT_EQ(ids_of(d().fetch_group("x")), std::vector<int>{1});
    EXPECT_EQ(ids_of(d().fetch_messages("x")), std::vector<int>{2});
}

TEST_F(MsgDispatch, GroupNamesCompareExactly) {
    d().post(message_with("m", 1), "gui_msgs");
    EXPECT_TRUE(d().fetch_group("GUI_MSGS").empty());
    EXPECT_TRUE(d().fetch_group("gui_msgs ").empty());
    EXPECT_EQ(ids_of(d().fetch_group("gui_msgs")), std::vector<int>{1});
}

TEST_F(MsgDispatch, FetchingWhatNobodySentOrNullMessagesChangeNothing) {
    d().send(message_with("x", 1));
    d().post(message_with("m", 2), "g");

    // Nulls must be dropped, not stored: a stored one would make "new_group" non-empty and crash
    // ids_of on "g".
    d().send(nullptr);
    d().post(nullptr, "g");
    d().post(nullptr, "new_group");
    EXPECT_TRUE(d().fetch_messages("nobody").empty());
    EXPECT_TRUE(d().fetch_group("no_group").empty());
    EXPECT_TRUE(d().fetch_group("new_group").empty());

    EXPECT_EQ(ids_of(d().fetch_messages("x")), std::vector<int>{1});
    EXPECT_EQ(ids_of(d().fetch_group("g")), std::vector<int>{2});
}

TEST_F(MsgDispatch, InstanceIsSharedUntilDestroyedThenFreshAndEmpty) {
    msgdispatch* first = msgdispatch::instance();
    EXPECT_EQ(msgdispatch::instance(), first);
    first->send(message_with("x", 1));
    first->post(message_with("m", 2), "g");

    msgdispatch::destroy_instance();
    msgdispatch* second = msgdispatch::instance();
    // Freshness is judged by the empty stores, not by comparing the two pointers, because a new
    // object may get the address of the freed one.
    EXPECT_TRUE(second->fetch_messages("x").empty());
    EXPECT_TRUE(second->fetch_group("g").empty());
}

// Counts its own destructions, to see what becomes of messages nobody took.
std::atomic<int> destroyed{0};
// The override compiles only because the base destructor is virtual, so deleting through a base
// pointer reaches the counter.
struct counted_bag : bag {
    ~counted_bag() override { ++destroyed; }
};

TEST_F(MsgDispatch, DestroyingTheDispatcherFreesMessagesNobodyTook) {
    // The counter outlives a single test run, so it is reset to keep repeated runs correct.
    destroyed = 0;
    d().send(std::make_unique<counted_bag>());
    d().post(std::make_unique<counted_bag>(), "g");
    auto taken_by_reader = std::make_unique<counted_bag>();
    taken_by_reader->set("x", 1);
    d().send(std::move(taken_by_reader));
    auto owned = d().fetch_messages("x");
    ASSERT_EQ(owned.size(), 1u);

    // Two are freed here: the mailbox message without a key and the one in "g". The fetched one
    // belongs to `owned`, outlives the dispatcher and brings the count to 3 when cleared.
    msgdispatch::destroy_instance();
    EXPECT_EQ(destroyed, 2);
    owned.clear();
    EXPECT_EQ(destroyed, 3);
}

TEST_F(MsgDispatch, ConcurrentPostsAndFetchesDeliverEveryMessageExactlyOnce) {
    constexpr int producers = 8;
    constexpr int per_producer = 10000;
    constexpr int total = producers * per_producer;
    const std::vector<std::string> keys = {MSG_CLOSE_APP, MSG_SYNC_PAUSED};
    const std::vector<std::string> groups = {GUI_MSGS, ERROR_NOTIF_GROUP, TASK_OP_GROUP};

    std::vector<std::atomic<int>> received(total);
    std::atomic<int> received_count{0};
    std::atomic<bool> producers_done{false};

    auto consume = [&](std::vector<message_ptr> batch) {
        for (const auto& m : batch) {
            ++received[m->get<int>("id")];
            ++received_count;
        }
    };

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) {
                // Gives each message a unique id from 0 to 79999, which is also its slot in
                // `received`: producer 2 at i = 5 makes 20005.
                const int id = p * per_producer + i;
                // Even ids go to the mailbox and odd ones to a group. Id 6 gives 6 % 4 / 2 = 1, so
                // keys[1]; id 7 gives 7 % 3 = 1, so groups[1].
                if (id % 2 == 0)
                    msgdispatch::instance()->send(message_with(keys[id % 4 / 2], id));
                else
                    msgdispatch::instance()->post(message_with("m", id), groups[id % 3]);
            }
        });
    }
    std::vector<std::thread> readers;
    // One reader for each entry of `groups`, while all three compete for the same mailbox keys.
    // Fewer readers would leave a group undrained.
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            for (;;) {
                // Read before fetching: if it is true, every message is already in and this round
                // drains the rest. Reading it after the fetches could miss messages that arrived
                // in between.
                const bool last_round = producers_done;
                for (const auto& key : keys) consume(msgdispatch::instance()->fetch_messages(key));
                consume(msgdispatch::instance()->fetch_group(groups[r]));
                if (last_round) break;
                std::this_thread::yield();
            }
        });
    }
    // The order matters: the flag may be set only once the producers are joined, and the counters
    // are checked only once the readers are.
    for (auto& t : threads) t.join();
    producers_done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(received_count, total);
    // The total alone could hide one lost message behind one doubled message, so each id is
    // checked too.
    int never = 0, twice = 0;
    for (const auto& r : received) {
        if (r == 0) ++never;
        if (r > 1) ++twice;
    }
    EXPECT_EQ(never, 0);
    EXPECT_EQ(twice, 0);
}

TEST_F(MsgDispatch, EachProducersMessagesKeepTheirOrderUnderContention) {
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, &finished] {
            for (int i = 0; i < per_producer; ++i) {
                auto m = message_with("x", i);
                m->set("producer", p);
                msgdispatch::instance()->send(std::move(m));
                auto g = message_with("m", i);
                g->set("producer", p);
                msgdispatch::instance()->post(std::move(g), "g");
            }
            ++finished;
        });
    }
    // Sorted by producer, because messages of different producers may interleave freely; order is
    // required only within one.
    std::vector<std::vector<int>> mailbox_seen(producers), group_seen(producers);
    for (;;) {
        // Taken before the fetches, so that the round after the last producer finished still
        // collects everything.
        const bool last_round = finished == producers;
        for (const auto& m : d().fetch_messages("x"))
            mailbox_seen[m->get<int>("producer")].push_back(m->get<int>("id"));
        for (const auto& m : d().fetch_group("g"))
            group_seen[m->get<int>("producer")].push_back(m->get<int>("id"));
        if (last_round) break;
        std::this_thread::yield();
    }
    for (auto& t : threads) t.join();

    // Comparing with 0 to 1999 in sequence catches loss, duplicates and reordering at once.
    std::vector<int> expected(per_producer);
    for (int i = 0; i < per_producer; ++i) expected[i] = i;
    for (int p = 0; p < producers; ++p) {
        EXPECT_EQ(mailbox_seen[p], expected) << "producer " << p;
        EXPECT_EQ(group_seen[p], expected) << "producer " << p;
    }
}

}  // namespace
