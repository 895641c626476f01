// Two clients on one machine: one holds a file of its sync tasks, the other rebuilds its
// download from the first one's sub-blocks instead of the platform's. The platform's side is
// the block-exchange double of the rebuild tests, which counts every ranged request.
#include "lan_test_support.h"

#include "block_test_support.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "support/log_capture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace transfers_test;
using lan_test::client;
constexpr std::uint64_t sub = blockshandler::subblock_size;
constexpr std::int64_t file_id = (std::int64_t{5} << 32) | 77;  // 77 on the wire

class LanRebuild : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }

    LanRebuild() : remote_(random_bytes(5 * MiB + 12345, 21)) {
        seam<lan_shared_files>::install(shared_);
        seam<lan_block_source>::install(std::make_shared<lan_manager_source>(&downloader_.manager));
    }

    // The holder's copy of the file, as its sync task has it.
    void holder_has(const std::string& content) {
        const std::string path = dir_ + "/held.bin";
        kestro_test::write_file(path, content);
        shared_->add(77, path, content.size());
    }

    // The download of the platform's version into an empty temporary file.
    int rebuild(remote_file_api& api, lan_test::shared_recording_timer& timer) {
        const std::string temp = dir_ + "/temp";
        kestro_test::write_file(temp, "");
        const auto plan = blockshandler::generate_download_actions({}, block_md5s_of(api.content()), temp,
                                                                   api.content().size(), file_id, api);
        EXPECT_TRUE(plan);
        if (!plan) return -1;
        return blockshandler::build_file(temp, temp, md5_of(api.content()), api.content().size(), &*plan, file_id,
                                         &api, &timer, false);
    }
    std::string rebuilt() const { return kestro_test::read_file(dir_ + "/temp"); }

    std::string dir_ = kestro_test::make_temp_dir("lan-rebuild");
    std::string group_ = lan_test::unique_group_key();
    int port_ = lan_test::free_udp_port();
    std::shared_ptr<lan_test::shared_files_double> shared_ = std::make_shared<lan_test::shared_files_double>();
    std::string remote_;
    client holder_;
    client downloader_;
};

TEST_F(LanRebuild, AFileHeldByAPeerIsRebuiltWithoutOneRangedRequest) {
    holder_has(remote_);
    // Made before the peers' threads log: taking the log over replaces the logger they write to.
    kestro_test::log_capture log;
    ASSERT_TRUE(holder_.start(group_, port_, true));
    ASSERT_TRUE(downloader_.start(group_, port_, false));  // receive only: it still downloads

    remote_file_api api(remote_);
    lan_test::shared_recording_timer timer;
    EXPECT_EQ(rebuild(api, timer), blockshandler::build_done);
    EXPECT_TRUE(rebuilt() == remote_);
    EXPECT_TRUE(api.part_requests.empty());
    const std::string text = log.text();
    EXPECT_NE(text.find("le transfert du fichier id=" + std::to_string(file_id) + " vient de d"), std::string::npos);
    EXPECT_NE(text.find("le transfert du fichier id=" + std::to_string(file_id) + " est terminé (" +
                        size_to_text(remote_.size()) + " transf"),
              std::string::npos);
    EXPECT_EQ(api.probes, 1);  // nothing came over HTTP: the platform is told of the download
    EXPECT_EQ(timer.progressed, remote_.size());
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(downloader_.server().download_count(), 0u);
}

// Hellos cost nothing to forge: the group identifier is made of public values and any device of
// the network can send from wherever it likes.
TEST_F(LanRebuild, AHelloForgedWithThePeersIdentifierFromElsewhereDoesNotCutItOff) {
    holder_has(remote_);
    ASSERT_TRUE(holder_.start(group_, port_, true));
    ASSERT_TRUE(downloader_.start(group_, port_, false));
    const lan::header downloader = downloader_.server().own_header();
    lan::server& holder = holder_.server();
    ASSERT_TRUE(lan_test::eventually([&] { return holder.knows_peer(downloader.peer_id); }));
    lan_test::probe forger(port_, lan_test::group_address, "127.0.0.2");
    const std::uint64_t before = holder.datagrams_handled();
    forger.send(lan::encode_hello(downloader));
    ASSERT_TRUE(lan_test::eventually([&] { return holder.datagrams_handled() > before; }));

    remote_file_api api(remote_);
    lan_test::shared_recording_timer timer;
    EXPECT_EQ(rebuild(api, timer), blockshandler::build_done);
    EXPECT_TRUE(rebuilt() == remote_);
    EXPECT_TRUE(api.part_requests.empty());
}

TEST_F(LanRebuild, FiveHundredForgedHellosDoNotKeepANewPeerOut) {
    holder_has(remote_);
    ASSERT_TRUE(holder_.start(group_, port_, true));
    lan::server& holder = holder_.server();
    lan_test::probe forger(port_, lan_test::group_address, "127.0.0.2");
    std::uint32_t forged = 0xF0000000u;
    const auto forge = [&] { forger.send(lan::encode_hello({lan::identifier_of(group_), ++forged})); };
    for (int i = 0; i < 500; ++i) forge();
    ASSERT_TRUE(lan_test::eventually([&] { return holder.peer_count() == lan::peer_table::max_peers; }));

    // The forger goes on while the newcomer downloads.
    std::atomic<bool> downloading{true};
    std::thread flood([&] {
        while (downloading) {
            forge();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(downloader_.start(group_, port_, false));
    remote_file_api api(remote_);
    lan_test::shared_recording_timer timer;
    EXPECT_EQ(rebuild(api, timer), blockshandler::build_done);
    downloading = false;
    flood.join();
    EXPECT_TRUE(rebuilt() == remote_);
    EXPECT_TRUE(api.part_requests.empty());
    EXPECT_LE(holder.peer_count(), lan::peer_table::max_peers);
}

TEST_F(LanRebuild, WithNoPeerTheRebuildFallsBackToRangedRequests) {
    ASSERT_TRUE(downloader_.start(group_, port_, false));
    remote_file_api api(remote_);
    lan_test::shared_recording_timer timer;
    EXPECT_EQ(rebuild(api, timer), blockshandler::build_done);
    EXPECT_TRUE(rebuilt() == remote_);
    EXPECT_EQ(api.bytes_fetched(), remote_.size());
    EXPECT_EQ(api.probes, 0);
    EXPECT_EQ(downloader_.server().download_count(), 0u);
}

// The holder cannot vouch for a block its copy holds differently: that block, and only that
// one, comes from the platform.
TEST_F(LanRebuild, AHolderWhoseCopyDiffersInOneSubblockLeavesOnlyItsBlockToThePlatform) {
    std::string damaged = remote_;
    damaged[37 * sub + 500] ^= 0x20;
    holder_has(damaged);
    ASSERT_TRUE(holder_.start(group_, port_, true));
    ASSERT_TRUE(downloader_.start(group_, port_, false));

    remote_file_api api(remote_);
    lan_test::shared_recording_timer timer;
    EXPECT_EQ(rebuild(api, timer), blockshandler::build_done);
    EXPECT_TRUE(rebuilt() == remote_);
    ASSERT_EQ(api.part_requests.size(), 1u);
    EXPECT_EQ(api.part_requests.front(), (std::vector<byte_range>{{32 * sub, 48 * sub - 1}}));
    EXPECT_EQ(api.bytes_fetched(), 16 * sub);
}

TEST_F(LanRebuild, WhileLanSharingIsOffNothingIsAskedOfPeers) {
    holder_has(remote_);
    ASSERT_TRUE(holder_.start(group_, port_, true));
    remote_file_api api(remote_);
    lan_test::shared_recording_timer timer;
    EXPECT_EQ(rebuild(api, timer), blockshandler::build_done);  // the downloader's sharing never started
    EXPECT_EQ(api.bytes_fetched(), remote_.size());
    EXPECT_EQ(shared_->lookups, 0);
}

}  // namespace
