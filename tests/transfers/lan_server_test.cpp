// The LAN server on the loopback interface, seen from another client of its group (the probe):
// starting and stopping, hellos, which requests it answers, with how many sub-blocks, and from
// where.
#include "lan_test_support.h"

#include "block_test_support.h"
#include "simulated_clock.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "core/translations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using lan::datagram;
using lan_test::client;
using lan_test::eventually;
using lan_test::probe;
using transfers_test::MiB;
using transfers_test::random_bytes;
constexpr std::uint32_t sub = blockshandler::subblock_size;
constexpr std::int64_t second_us = 1'000'000;

class LanServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }
    LanServer() { seam<lan_shared_files>::install(shared_); }

    // The probe's own header in the test's group.
    lan::header probe_header(std::uint32_t peer = 0xC0FFEE01u) const { return {lan::identifier_of(group_), peer}; }

    // A request of a device of the account, which knows the digests of the files of the test.
    datagram request(std::uint32_t file_id, std::uint32_t block, std::uint16_t mask,
                     std::uint32_t peer = 0xC0FFEE01u) const {
        const auto content = contents_.find(file_id);
        return lan_test::known_request(probe_header(peer), file_id,
                                       content == contents_.end() ? std::string() : content->second, block, mask);
    }
    // A request of a device that knows only the group: its nonce is a guess.
    datagram guessed_request(std::uint32_t file_id, std::uint32_t block, std::uint16_t mask,
                             std::uint32_t peer) const {
        return lan::encode_block_request(probe_header(peer), file_id, lan::fresh_nonce(), block, mask);
    }

    // Sends the datagram and waits until the server has handled it (its answer then left).
    void send_and_wait(lan::server& server, const datagram& d) {
        const std::uint64_t before = server.datagrams_handled();
        probe_.send(d);
        ASSERT_TRUE(eventually([&] { return server.datagrams_handled() > before; }));
    }

    // The probe says hello as `peer`, so that the server answers its requests.
    void introduce(lan::server& server, std::uint32_t peer = 0xC0FFEE01u) {
        send_and_wait(server, lan::encode_hello(probe_header(peer)));
        ASSERT_TRUE(server.knows_peer(peer));
    }

    // Sends `count` requests from `from` and waits until the server has handled them.
    void flood(lan::server& server, probe& from, std::size_t count,
               const std::function<datagram(std::size_t)>& request_of,
               const std::function<void()>& after_each = {}) {
        const std::uint64_t before = server.datagrams_handled();
        for (std::size_t i = 0; i < count; ++i) {
            from.send(request_of(i));
            if (after_each) after_each();
        }
        ASSERT_TRUE(eventually([&] { return server.datagrams_handled() >= before + count; }, 120s));
    }

    // What the group hears while `body` runs, and shortly after.
    std::vector<datagram> heard_during(const std::function<void()>& body) {
        probe listener(port_);
        std::vector<datagram> heard;
        std::atomic<bool> done{false};
        std::thread listening([&] {
            while (!done) {
                const auto part = listener.receive_for(100ms);
                heard.insert(heard.end(), part.begin(), part.end());
            }
            const auto rest = listener.receive_for(500ms);
            heard.insert(heard.end(), rest.begin(), rest.end());
        });
        body();
        done = true;
        listening.join();
        return heard;
    }

    // The bytes of the block data datagrams among `received`.
    static std::uint64_t data_bytes(const std::vector<datagram>& received) {
        std::uint64_t bytes = 0;
        for (const datagram& d : received)
            if (d.size() > 27 && d[8] == lan::type_block_data) bytes += d.size();
        return bytes;
    }

    // Sub-block number -> its bytes, from the data datagrams of a file among `received`.
    static std::map<std::uint32_t, std::string> subblocks_of(const std::vector<datagram>& received,
                                                             std::uint32_t file_id) {
        std::map<std::uint32_t, std::string> out;
        for (const datagram& d : received) {
            if (d.size() <= 27 || d[8] != lan::type_block_data) continue;
            const std::uint32_t file = std::uint32_t{d[9]} << 24 | d[10] << 16 | d[11] << 8 | d[12];
            if (file != file_id) continue;
            const std::uint32_t n = std::uint32_t{d[21]} << 24 | d[22] << 16 | d[23] << 8 | d[24];
            const std::size_t offset = std::size_t{d[25]} << 8 | d[26];
            std::string& bytes = out[n];
            if (bytes.size() < offset + d.size() - 27) bytes.resize(offset + d.size() - 27);
            bytes.replace(offset, d.size() - 27, reinterpret_cast<const char*>(d.data() + 27), d.size() - 27);
        }
        return out;
    }

    // What the probe receives until `count` sub-blocks of the file are there, or a short while.
    std::map<std::uint32_t, std::string> answer_of(std::uint32_t file_id, std::size_t count,
                                                   std::chrono::milliseconds wait = 5s) {
        const auto received = probe_.receive_for(wait, [&](const std::vector<datagram>& so_far) {
            const auto subblocks = subblocks_of(so_far, file_id);
            return subblocks.size() >= count &&
                   std::all_of(subblocks.begin(), subblocks.end(), [](const auto& s) { return s.second.size() == sub; });
        });
        auto more = probe_.receive_for(200ms);  // nothing beyond the answer
        std::vector<datagram> all = received;
        all.insert(all.end(), more.begin(), more.end());
        return subblocks_of(all, file_id);
    }

    static std::vector<datagram> of_length(const std::vector<datagram>& received, std::size_t length) {
        std::vector<datagram> out;
        for (const datagram& d : received)
            if (d.size() == length) out.push_back(d);
        return out;
    }

    // A local file of a sync task, `size` bytes.
    std::string shared_file(std::uint32_t file_id, std::uint64_t size) {
        const std::string path = dir_ + "/shared-" + std::to_string(file_id);
        kestro_test::write_file(path, random_bytes(size, file_id));
        shared_->add(file_id, path, size);
        return contents_[file_id] = kestro_test::read_file(path);
    }

    std::string dir_ = kestro_test::make_temp_dir("lan-server");
    std::string group_ = lan_test::unique_group_key();
    int port_ = lan_test::free_udp_port();
    probe probe_{port_};
    std::shared_ptr<lan_test::shared_files_double> shared_ = std::make_shared<lan_test::shared_files_double>();
    std::map<std::uint32_t, std::string> contents_;
};

TEST_F(LanServer, StartsOnceStopsOnceAndRefusesWhatCannotBeOpened) {
    client a;
    EXPECT_FALSE(a.manager.is_running());
    a.manager.stop();  // stopped: nothing to do
    ASSERT_TRUE(a.start(group_, port_, true));
    lan::server* first = a.manager.running_server();
    EXPECT_TRUE(a.manager.is_running());
    EXPECT_FALSE(a.start(group_, port_, true));
    EXPECT_EQ(a.manager.running_server(), first);
    EXPECT_TRUE(first->is_running());
    a.manager.stop();
    EXPECT_FALSE(a.manager.is_running());
    EXPECT_EQ(a.manager.running_server(), nullptr);
    a.manager.stop();

    const struct {
        const char* what;
        std::string address;
        int port;
    } refused[] = {{"not an address", "239.255.0.x", port_},
                   {"not a group", "127.0.0.1", port_},
                   {"an IPv6 group", "ff02::1", port_},
                   {"port 0", lan_test::group_address, 0},
                   {"port beyond 65535", lan_test::group_address, 70000}};
    for (const auto& r : refused) {
        plat::set_lan_interface_address(lan_test::loopback);
        EXPECT_FALSE(a.manager.start(group_, "k", true, true, r.address, r.port)) << r.what;
        EXPECT_FALSE(a.manager.is_running()) << r.what;
    }
    plat::set_lan_interface_address("not-an-interface");
    EXPECT_FALSE(a.manager.start(group_, "k", true, true, lan_test::group_address, port_));

    // While stopped every download call answers false.
    build_destination destination;
    std::optional<std::vector<lan_chunk>> given_up;
    EXPECT_FALSE(a.manager.start_file_transfer(5, {{0, "m", 10}}, 10, destination, nullptr));
    EXPECT_FALSE(a.manager.request_chunk(5, given_up));
    EXPECT_FALSE(a.manager.take_chunk(5, {{0, 10}}));
    a.manager.stop_file_transfer(5);
}

TEST_F(LanServer, BroadcastModeRunsOnTheTestInterface) {
    client a;
    ASSERT_TRUE(a.start(group_, port_, false, false));
    EXPECT_TRUE(a.manager.is_running());
}

TEST_F(LanServer, EveryHelloRegistersItsSenderButOnlyOneInTenSecondsDrawsAReply) {
    auto clock = std::make_shared<transfers_test::simulated_clock>();
    client a(clock);
    ASSERT_TRUE(a.start(group_, port_, true));
    lan::server& server = a.server();
    // A client says hello when it starts.
    const auto first = probe_.receive_for(5s, [](const auto& r) { return !r.empty(); });
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front(), lan::encode_hello(server.own_header()));

    clock->advance(5s);
    send_and_wait(server, lan::encode_hello(probe_header(1)));
    EXPECT_TRUE(server.knows_peer(1));
    EXPECT_TRUE(probe_.receive_for(300ms).empty());

    clock->advance(10s);  // 15 s after the start
    send_and_wait(server, lan::encode_hello(probe_header(1)));
    const auto replies = probe_.receive_for(300ms);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front(), lan::encode_hello_reply(server.own_header()));

    clock->advance(5s);  // 5 s after that hello was handled
    send_and_wait(server, lan::encode_hello(probe_header(2)));
    EXPECT_TRUE(server.knows_peer(2));
    EXPECT_TRUE(probe_.receive_for(300ms).empty());

    // Replies register their senders whenever they come.
    send_and_wait(server, lan::encode_hello_reply(probe_header(3)));
    EXPECT_TRUE(server.knows_peer(3));
}

TEST_F(LanServer, AReceiveOnlyClientSaysHelloButNeverSendsRepliesOrData) {
    shared_file(31, 3 * MiB);
    auto clock = std::make_shared<transfers_test::simulated_clock>();
    client a(clock);
    ASSERT_TRUE(a.start(group_, port_, false));
    // Its hello lets the holders of the group answer its downloads.
    const auto hello = probe_.receive_for(5s, [](const auto& r) { return !r.empty(); });
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello.front(), lan::encode_hello(a.server().own_header()));
    clock->advance(15s);
    introduce(a.server());
    send_and_wait(a.server(), request(31, 0, 0xFFFF));
    send_and_wait(a.server(), request(31, 1, 0xFFFF));
    EXPECT_TRUE(probe_.receive_for(500ms).empty());
    EXPECT_EQ(shared_->lookups, 0);
}

// Two real clients, with minutes shortened to seconds. The receiver starts first, so the holder's
// periodic hellos always come just before the receiver's own are due.
TEST_F(LanServer, AReceiveOnlyClientKeepsSayingHelloWhenTheHoldersHellosComeFirst) {
    lan::server_timing shortened;
    shortened.hello_interval_us = second_us;
    shortened.hello_quiet_us = second_us / 5;
    shortened.peer_expiry_interval_us = second_us / 2;
    shortened.peer_lifetime_us = 4 * second_us;
    client receiver(transfer_clock::system(), shortened);
    ASSERT_TRUE(receiver.start(group_, port_, false));
    std::this_thread::sleep_for(300ms);
    client holder(transfer_clock::system(), shortened);
    ASSERT_TRUE(holder.start(group_, port_, true));

    // Its first hello went out before the holder listened: the holder learns of it at its next.
    const std::uint32_t id = receiver.server().own_header().peer_id;
    ASSERT_TRUE(eventually([&] { return holder.server().knows_peer(id); }, 10s));
    // And keeps knowing it well beyond the lifetime of one hello.
    bool known_all_along = true;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (known_all_along && std::chrono::steady_clock::now() < end) {
        known_all_along = holder.server().knows_peer(id);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(known_all_along);
}

TEST_F(LanServer, RequestsOfADeviceThatNeverSaidHelloDrawNothing) {
    shared_file(80, 3 * MiB);
    auto clock = std::make_shared<transfers_test::simulated_clock>();
    client a(clock);
    ASSERT_TRUE(a.start(group_, port_, true));
    clock->advance(15s);
    introduce(a.server(), 0xC0FFEE01u);
    probe_.receive_for(300ms);  // its hello and its reply
    probe elsewhere(port_, lan_test::group_address, "127.0.0.2");
    const struct {
        const char* what;
        probe& from;
        std::uint32_t peer;
    } strangers[] = {{"a peer that never said hello", probe_, 0xBADBAD01u},
                     {"a known peer's identifier sent from another address", elsewhere, 0xC0FFEE01u}};
    for (const auto& stranger : strangers) {
        const auto heard = heard_during([&] {
            flood(a.server(), stranger.from, 1000, [&](std::size_t i) {
                return request(80, static_cast<std::uint32_t>(i % 3), 0xFFFF, stranger.peer);
            });
        });
        EXPECT_EQ(data_bytes(heard), 0u) << stranger.what;
        RecordProperty(stranger.what, std::to_string(data_bytes(heard)));
    }
    EXPECT_EQ(shared_->lookups, 0);

    // The peer that said hello is answered.
    send_and_wait(a.server(), request(80, 0, 0xFFFF));
    EXPECT_EQ(answer_of(80, 1).size(), 1u);
}

TEST_F(LanServer, AStrangerThatSaidHelloDrawsNothingWithoutTheFilesDigests) {
    shared_file(83, 3 * MiB);
    client a;
    ASSERT_TRUE(a.start(group_, port_, true));
    // The group identifier is made of public values: anyone can say hello and be registered.
    probe stranger(port_, lan_test::group_address, "127.0.0.2");
    const std::uint32_t id = 0x57A46E01u;
    stranger.send(lan::encode_hello(probe_header(id)));
    ASSERT_TRUE(eventually([&] { return a.server().knows_peer(id); }));
    const auto heard = heard_during([&] {
        flood(a.server(), stranger, 300, [&](std::size_t i) {
            return guessed_request(83, static_cast<std::uint32_t>(i % 3), static_cast<std::uint16_t>(i % 2 ? 0xFFFF : 1),
                                   id);
        });
    });
    EXPECT_EQ(data_bytes(heard), 0u);
    RecordProperty("bytes_drawn", std::to_string(data_bytes(heard)));
}

// Requests travel in clear to the whole group: a listener can send one again, as often as it
// likes, under its own identifier or under the requester's.
TEST_F(LanServer, ARequestHeardOnTheWireDrawsNothingWhenSentAgainByAnother) {
    const std::string content = shared_file(84, 3 * MiB);
    client holder;
    ASSERT_TRUE(holder.start(group_, port_, true));
    const std::string path = dir_ + "/building";
    kestro_test::write_file(path, "");
    build_destination destination;
    ASSERT_TRUE(destination.file.open(path, win32file::access_read_write, win32file::share_none,
                                      win32file::open_existing));
    std::vector<lan_wish> wishes;
    for (std::uint32_t n = 16; n < 32; ++n)
        wishes.push_back({n, transfers_test::md5_of(content.substr(n * std::uint64_t{sub}, sub)), sub});
    client downloader;
    ASSERT_TRUE(downloader.start(group_, port_, false));
    const lan::header genuine = downloader.server().own_header();
    ASSERT_TRUE(eventually([&] { return holder.server().knows_peer(genuine.peer_id); }));

    probe listener(port_, lan_test::group_address, "127.0.0.2");
    ASSERT_TRUE(downloader.manager.start_file_transfer(84, wishes, content.size(), destination, nullptr));
    const auto overheard = listener.receive_for(5s, [&](const std::vector<datagram>& so_far) {
        return !of_length(so_far, lan::block_request_size).empty();
    });
    const auto requests = of_length(overheard, lan::block_request_size);
    ASSERT_FALSE(requests.empty());
    const datagram heard_request = requests.front();
    ASSERT_TRUE(eventually([&] { return holder.server().answer_bytes() > 0; }));  // the genuine one is served
    downloader.manager.stop_file_transfer(84);
    destination.file.close();
    std::this_thread::sleep_for(300ms);

    datagram as_listener = heard_request;
    const std::uint32_t listener_id = 0x0BE5E001u;
    for (int i = 0; i < 4; ++i) as_listener[4 + i] = static_cast<std::uint8_t>(listener_id >> (8 * i));
    listener.send(lan::encode_hello(probe_header(listener_id)));
    listener.send(lan::encode_hello(genuine));
    ASSERT_TRUE(eventually([&] { return holder.server().knows_peer(listener_id); }));
    const std::uint64_t answered = holder.server().answer_bytes();
    const auto heard = heard_during([&] {
        flood(holder.server(), listener, 1000, [&](std::size_t i) { return i % 2 ? as_listener : heard_request; });
    });
    EXPECT_EQ(data_bytes(heard), 0u);
    EXPECT_EQ(holder.server().answer_bytes(), answered);
    RecordProperty("bytes_drawn", std::to_string(data_bytes(heard)));
}

// Checking a request reads what it asks for: guesses from one address may not keep the holder
// reading, nor stop it from checking the requests of others.
TEST_F(LanServer, GuessedRequestsFromOneAddressReadNoMoreThanItsCheckBudget) {
    shared_file(85, 8 * MiB);
    auto clock = std::make_shared<transfers_test::simulated_clock>();
    client a(clock);
    ASSERT_TRUE(a.start(group_, port_, true));
    clock->advance(15s);
    probe guesser(port_, lan_test::group_address, "127.0.0.2");
    const std::uint32_t id = 0x6E55E501u;
    guesser.send(lan::encode_hello(probe_header(id)));
    ASSERT_TRUE(eventually([&] { return a.server().knows_peer(id); }));
    // Time stands still: the budget holds only its burst.
    const auto heard = heard_during([&] {
        flood(a.server(), guesser, 500, [&](std::size_t i) {
            return guessed_request(85, static_cast<std::uint32_t>(i % 8), 0xFFFF, id);
        });
    });
    EXPECT_EQ(data_bytes(heard), 0u);
    EXPECT_LE(a.server().checked_bytes(), lan::server::check_limits_per_address.burst);
    EXPECT_GE(a.server().checked_bytes(), MiB);
    RecordProperty("bytes_read", std::to_string(a.server().checked_bytes()));

    introduce(a.server());
    probe_.receive_for(300ms);
    send_and_wait(a.server(), request(85, 0, 0x0001));
    EXPECT_EQ(answer_of(85, 1).size(), 1u);
}

TEST_F(LanServer, AThousandRequestsInOneSecondDrawNoMoreThanTheRequestersBudget) {
    shared_file(81, 8 * MiB);
    auto clock = std::make_shared<transfers_test::simulated_clock>();
    client a(clock);
    ASSERT_TRUE(a.start(group_, port_, true));
    clock->advance(15s);
    introduce(a.server());
    probe_.receive_for(300ms);
    const auto heard = heard_during([&] {
        flood(
            a.server(), probe_, 1000,
            [&](std::size_t i) { return request(81, static_cast<std::uint32_t>(i % 8), 0xFFFF); },
            [&] { clock->advance(1ms); });
    });
    const auto limits = lan::answer_budget::per_peer_limits;
    const std::uint64_t budget = limits.burst + limits.rate;  // one second's worth at most
    const std::uint64_t drawn = data_bytes(heard);
    EXPECT_LE(drawn, budget);
    EXPECT_GE(drawn, lan::split_subblock_size(sub));
    EXPECT_LE(a.server().answer_bytes(), budget);
    EXPECT_GE(a.server().answer_bytes(), drawn);
    RecordProperty("bytes_drawn", std::to_string(drawn));
    RecordProperty("bytes_answered", std::to_string(a.server().answer_bytes()));
    std::cout << "1000 requests in one second drew " << drawn << " bytes (answered "
              << a.server().answer_bytes() << ", budget " << budget << ")\n";

    // Once its budget has refilled the requester is answered again.
    probe_.receive_for(500ms);
    clock->advance(1s);
    send_and_wait(a.server(), request(81, 0, 0x0001));
    EXPECT_EQ(answer_of(81, 1).size(), 1u);
}

TEST_F(LanServer, ManyKnownPeersTogetherDrawNoMoreThanTheWholeBudget) {
    shared_file(82, 8 * MiB);
    auto clock = std::make_shared<transfers_test::simulated_clock>();
    client a(clock);
    ASSERT_TRUE(a.start(group_, port_, true));
    clock->advance(15s);
    constexpr std::uint32_t peers = 16;  // their own budgets add up to far more than the whole one
    for (std::uint32_t peer = 1; peer <= peers; ++peer) introduce(a.server(), peer);
    probe_.receive_for(300ms);
    // Time stands still: each budget holds only its burst.
    const auto heard = heard_during([&] {
        flood(a.server(), probe_, 800, [&](std::size_t i) {
            return request(82, static_cast<std::uint32_t>(i % 8), 0xFFFF, static_cast<std::uint32_t>(i % peers) + 1);
        });
    });
    EXPECT_LE(data_bytes(heard), lan::answer_budget::total_limits.burst);
    EXPECT_LE(a.server().answer_bytes(), lan::answer_budget::total_limits.burst);
    EXPECT_GT(a.server().answer_bytes(), lan::answer_budget::per_peer_limits.burst);
}

TEST_F(LanServer, AnswersGrowOneTwoFourThenStayAtOneOnceAnotherHolderSends) {
    const std::string content = shared_file(77, 3 * MiB);
    client a;
    ASSERT_TRUE(a.start(group_, port_, true));
    introduce(a.server());
    probe_.receive_for(300ms);  // its hello

    for (const std::size_t count : {1u, 2u, 4u}) {
        send_and_wait(a.server(), request(77, 1, 0xFFFF));
        const auto answer = answer_of(77, count);
        ASSERT_EQ(answer.size(), count);
        for (const auto& [n, bytes] : answer) {
            EXPECT_EQ(n / 16, 1u);
            EXPECT_TRUE(bytes == content.substr(n * std::uint64_t{sub}, sub)) << n;
        }
    }

    const std::uint8_t byte = 0;
    send_and_wait(a.server(), lan::encode_block_data(probe_header(), 77, lan::fresh_nonce(), 0, 0, &byte, 1));
    for (int i = 0; i < 3; ++i) {
        send_and_wait(a.server(), request(77, 2, 0xFFFF));
        EXPECT_EQ(answer_of(77, 1).size(), 1u);
    }
}

TEST_F(LanServer, OnlyRequestedSubblocksWithinTheFileAreSent) {
    shared_file(78, 3 * MiB / 2);  // 24 sub-blocks
    client a;
    ASSERT_TRUE(a.start(group_, port_, true));
    introduce(a.server());
    probe_.receive_for(300ms);

    for (int i = 0; i < 4; ++i) {  // the last sub-block, 23
        send_and_wait(a.server(), request(78, 1, 0x0080));
        const auto answer = answer_of(78, 1);
        EXPECT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer.count(23), 1u);
    }
    // Sub-block 24 lies beyond the end: this copy is not the one the requester knows, and the
    // request cannot be checked.
    send_and_wait(a.server(), request(78, 1, 0x0180));
    send_and_wait(a.server(), request(78, 5, 0xFFFF));  // a block beyond the end
    send_and_wait(a.server(), request(79, 0, 0xFFFF));  // a file no task holds
    datagram damaged = request(78, 0, 0xFFFF);          // nonce copies that differ
    damaged[20] ^= 0x01;
    send_and_wait(a.server(), damaged);
    EXPECT_TRUE(subblocks_of(probe_.receive_for(500ms), 78).empty());
}

TEST_F(LanServer, ARequestForAFileItDownloadsIsAnsweredFromThePartlyBuiltFile) {
    const std::string content = random_bytes(2 * MiB, 5);
    const std::string path = dir_ + "/building";
    kestro_test::write_file(path, content.substr(0, MiB));  // block 0 is in place already
    build_destination destination;
    ASSERT_TRUE(destination.file.open(path, win32file::access_read_write, win32file::share_none,
                                      win32file::open_existing));
    std::vector<lan_wish> wishes;
    for (std::uint32_t n = 16; n < 32; ++n)
        wishes.push_back({n, transfers_test::md5_of(content.substr(n * std::uint64_t{sub}, sub)), sub});

    client a;
    ASSERT_TRUE(a.start(group_, port_, true));
    ASSERT_TRUE(a.manager.start_file_transfer((std::int64_t{3} << 32) | 90, wishes, content.size(), destination,
                                              nullptr));
    EXPECT_FALSE(a.manager.start_file_transfer(90, wishes, content.size(), destination, nullptr));
    EXPECT_EQ(a.server().download_count(), 1u);
    introduce(a.server());
    probe_.receive_for(300ms);  // its hello and its own requests

    contents_[90] = content;  // what the platform told the account's devices
    send_and_wait(a.server(), request(90, 0, 0xFFFF));
    const auto answer = answer_of(90, 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_LT(answer.begin()->first, 16u);
    EXPECT_TRUE(answer.begin()->second == content.substr(answer.begin()->first * std::uint64_t{sub}, sub));
    send_and_wait(a.server(), request(90, 1, 0xFFFF));  // block 1 is still wanted: nothing to offer
    EXPECT_TRUE(subblocks_of(probe_.receive_for(300ms), 90).empty());
    EXPECT_EQ(shared_->lookups, 0);

    // Only the download's own identifier reaches it.
    std::optional<std::vector<lan_chunk>> given_up;
    EXPECT_FALSE(a.manager.request_chunk(90, given_up));
    EXPECT_TRUE(a.manager.request_chunk((std::int64_t{3} << 32) | 90, given_up));
    a.manager.stop_file_transfer(90);
    EXPECT_EQ(a.server().download_count(), 1u);
    a.manager.stop_file_transfer((std::int64_t{3} << 32) | 90);
    EXPECT_EQ(a.server().download_count(), 0u);
    destination.file.close();
}

TEST_F(LanServer, ADownloadAsksTheGroupForItsBlocks) {
    const std::string path = dir_ + "/building";
    kestro_test::write_file(path, "");
    build_destination destination;
    ASSERT_TRUE(destination.file.open(path, win32file::access_read_write, win32file::share_none,
                                      win32file::open_existing));
    client a;
    ASSERT_TRUE(a.start(group_, port_, false));
    // File identifier 0 on the wire is discarded by every peer: such a download never starts.
    EXPECT_FALSE(a.manager.start_file_transfer(std::int64_t{1} << 32, {{0, "m", sub}}, MiB, destination, nullptr));
    ASSERT_TRUE(a.manager.start_file_transfer(55, {{17, "m", sub}, {18, "m", sub}}, 2 * MiB, destination, nullptr));
    // Its hello, then its requests.
    std::vector<datagram> sent = probe_.receive_for(5s, [](const auto& r) { return r.size() >= 3; });
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), lan::encode_hello(a.server().own_header()));
    sent.erase(sent.begin());
    for (const datagram& d : sent) {
        const lan::received r = lan::classify(d.data(), d.size(), probe_header());
        ASSERT_EQ(r.what, lan::kind::block_request);
        EXPECT_EQ(r.request.file_id, 55u);
        EXPECT_EQ(r.request.block_index, 1u);
        EXPECT_EQ(r.request.subblock_mask, 0x0006);
        EXPECT_EQ(r.request.once, r.request.once_copy);
        // Its nonce proves it knows what the platform said of the sub-blocks it asks for.
        EXPECT_EQ(r.request.once, lan::request_proof(a.server().own_header().peer_id, 55, 1, 0x0006, {"m", "m"}));
    }
    a.manager.stop_file_transfer(55);
    destination.file.close();
}

}  // namespace
