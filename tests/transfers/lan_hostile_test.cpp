// Anyone on the network can send to the sharing port. A few seconds of random, truncated and
// forged datagrams at full speed: the server neither crashes nor queues beyond its cap, a
// download running meanwhile still ends with the right content, and afterwards the server
// answers as before.
#include "lan_test_support.h"

#include "block_test_support.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace transfers_test;
using lan::datagram;
using lan_test::client;
using lan_test::eventually;

// Floods a sharing holder and a receive-only downloader of one group with hostile datagrams while
// the downloader rebuilds file 77. The flood runs on its own thread from a pool built beforehand,
// and the rebuild reaches the downloader's manager through the installed block source. The checks
// then go in order: exact content, queues below their caps and, once the holder's queue is empty,
// a genuine request answered in full.
class LanHostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }
    LanHostile() {
        // The members declared below are already built when this body runs, so both seams get live
        // objects. The block source is given a plain pointer to a manager that the fixture owns.
        seam<lan_shared_files>::install(shared_);
        seam<lan_block_source>::install(std::make_shared<lan_manager_source>(&downloader_.manager));
    }

    // One datagram of the flood: garbage, forged headers, truncated or oversized valid kinds,
    // requests that make the server read and send, data for files being downloaded.
    datagram hostile(std::mt19937& random) const {
        // The group identifier is the real one and only the peer identifier is random, so these
        // datagrams are not foreign to the group.
        const lan::header forged{lan::identifier_of(group_), static_cast<std::uint32_t>(random())};
        const auto random_bytes_of = [&](std::size_t size) {
            datagram d(size);
            for (auto& byte : d) byte = static_cast<std::uint8_t>(random());
            return d;
        };
        // 1 to 1273 bytes: with the 27 bytes ahead of the payload, block data reaches 1300 bytes
        // at most, one less than the shortest oversized datagram below.
        std::vector<std::uint8_t> payload = random_bytes_of(1 + random() % 1273);
        datagram d;
        switch (random() % 7) {
            case 0: return random_bytes_of(random() % 2000);
            case 1: {
                d = lan::encode_hello(forged);
                const datagram rest = random_bytes_of(random() % 1400);
                d.insert(d.end(), rest.begin(), rest.end());
                return d;
            }
            case 2:
                d = lan::encode_block_request(forged, random() % 3 ? 900 : random(), lan::fresh_nonce(),
                                              random() % 4, static_cast<std::uint16_t>(random()));
                // Keeps anything from no byte to all of them, so the cut can fall inside any field
                // and a whole request sometimes survives.
                d.resize(random() % (d.size() + 1));
                return d;
            case 3:
                return lan::encode_block_request(forged, 900, lan::fresh_nonce(), random() % 4,
                                                 static_cast<std::uint16_t>(random()));
            case 4:
                d = lan::encode_block_data(forged, random() % 2 ? 77 : 900, lan::fresh_nonce(), random() % 100,
                                           static_cast<std::uint16_t>(random()), payload.data(), payload.size());
                d.resize(random() % (d.size() + 1));
                return d;
            case 5:
                // The 4 MiB file has sub-blocks 0 to 63, so numbers up to 89 also point beyond its
                // end. Offsets cover a whole sub-block: 1273 bytes at offset 65000 would run past
                // its 65536.
                return lan::encode_block_data(forged, 77, lan::fresh_nonce(), random() % 90,
                                              static_cast<std::uint16_t>(random() % 65536), payload.data(),
                                              payload.size());
            default: return random_bytes_of(1301 + random() % 3000);  // oversized, cut on receipt
        }
    }

    std::string dir_ = kestro_test::make_temp_dir("lan-hostile");
    std::string group_ = lan_test::unique_group_key();
    int port_ = lan_test::free_udp_port();
    std::shared_ptr<lan_test::shared_files_double> shared_ = std::make_shared<lan_test::shared_files_double>();
    client holder_;
    client downloader_;
};

TEST_F(LanHostile, AFloodNeitherCrashesNorOverfillsAndADownloadStaysIntact) {
    const std::string held = random_bytes(4 * MiB, 31);
    kestro_test::write_file(dir_ + "/held.bin", held);
    shared_->add(900, dir_ + "/held.bin", held.size());
    shared_->add(77, dir_ + "/held.bin", held.size());
    ASSERT_TRUE(holder_.start(group_, port_, true));
    ASSERT_TRUE(downloader_.start(group_, port_, false));
    lan::server& server = holder_.server();

    std::atomic<std::uint64_t> sent{0};
    std::mt19937 random(7);
    std::vector<datagram> pool;
    // Encoding everything before the thread starts leaves its three seconds for sending, and the
    // pool is only read from then on.
    for (int i = 0; i < 20000; ++i) pool.push_back(hostile(random));
    std::thread flood([&] {
        lan_test::probe sender(port_);
        const auto end = std::chrono::steady_clock::now() + 3s;
        for (std::uint64_t i = 0; i < 20'000'000 && std::chrono::steady_clock::now() < end; ++i) {
            sender.send(pool[i % pool.size()]);
            ++sent;
        }
    });

    // Meanwhile a download of file 77 (the holder's copy is the platform's content).
    remote_file_api api(held);
    lan_test::shared_recording_timer timer;
    const std::string temp = dir_ + "/temp";
    kestro_test::write_file(temp, "");
    // The empty list offers no local blocks to reuse, so the whole content has to be fetched.
    const auto plan = blockshandler::generate_download_actions({}, block_md5s_of(held), temp, held.size(), 77, api);
    ASSERT_TRUE(plan);
    EXPECT_EQ(blockshandler::build_file(temp, temp, md5_of(held), held.size(), &*plan, 77, &api, &timer, false),
              blockshandler::build_done);
    // How much came from the holder and how much through the api is not checked: under the flood
    // either source will do, provided the content is exact.
    EXPECT_TRUE(kestro_test::read_file(temp) == held);
    flood.join();

    // Without a minimum, a flood that hardly sent anything would let the checks below pass for
    // nothing.
    EXPECT_GT(sent.load(), 1000u);
    EXPECT_TRUE(server.is_running());
    EXPECT_LT(server.queue_high_water(), server.queue_capacity());
    EXPECT_LT(downloader_.server().queue_high_water(), downloader_.server().queue_capacity());
    RecordProperty("datagrams_sent", std::to_string(sent.load()));
    RecordProperty("queue_high_water", std::to_string(server.queue_high_water()));
    // Flood datagrams still queued would raise the handled count taken below and be mistaken for
    // the asker's requests.
    ASSERT_TRUE(eventually([&] { return server.queued_bytes() == 0; }, 60s));

    // Business as usual afterwards, for a peer that says hello.
    lan_test::probe asker(port_);
    asker.send(lan::encode_hello({lan::identifier_of(group_), 0xABCD0001u}));
    ASSERT_TRUE(eventually([&] { return server.knows_peer(0xABCD0001u); }));
    const std::uint64_t before = server.datagrams_handled();
    // Same peer identifier as the hello, since requests from unknown peers draw nothing. Block 0
    // with mask 1 asks for sub-block 0 alone.
    const datagram ask = lan_test::known_request({lan::identifier_of(group_), 0xABCD0001u}, 901, held, 0, 1);
    asker.send(ask);
    shared_->add(901, dir_ + "/held.bin", held.size());
    asker.send(ask);
    ASSERT_TRUE(eventually([&] { return server.datagrams_handled() >= before + 2; }));
    const auto answer = asker.receive_for(5s, [](const std::vector<datagram>& received) {
        std::size_t data = 0;
        for (const datagram& d : received)
            if (d.size() > 27 && d[8] == lan::type_block_data && d[12] == 901 % 256) ++data;
        // A sub-block of 65536 bytes takes 52 datagrams at 1273 bytes each: 51 of them carry 64923
        // bytes and the last carries 613.
        return data >= 52;
    });
    // Sized in advance because replace throws when the offset lies beyond the end. A piece that
    // never came leaves zeros, which the final comparison exposes.
    std::string subblock(blockshandler::subblock_size, '\0');
    std::size_t pieces = 0;
    for (const datagram& d : answer) {
        const lan::received r = lan::classify(d.data(), d.size(), {lan::identifier_of(group_), 0});
        if (r.what != lan::kind::block_data || r.data.file_id != 901) continue;
        ++pieces;
        subblock.replace(r.data.piece_offset, r.data.payload_size, reinterpret_cast<const char*>(r.data.payload),
                         r.data.payload_size);
    }
    EXPECT_EQ(pieces, 52u);
    EXPECT_TRUE(subblock == held.substr(0, blockshandler::subblock_size));
}

}  // namespace
