// The services the transfers give the lower layers through their seams.
#include "transfers/transfer_seams.h"

#include "core/seam.h"
#include "core/transfer_pause.h"
#include "platform/lan_interface.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/lan_block_source.h"
#include "transfers/lan_manager.h"

#include <gtest/gtest.h>

namespace {

// The null check holds only while nothing has installed the seam in this process, so an earlier
// install_transfer_seams() would break it.
TEST(TransferSeams, ThePauseOfEveryTransferIsTheSpeedManagers) {
    EXPECT_EQ(seam<transfer_pause>::get(), nullptr);
    install_transfer_seams();
    const auto pause = seam<transfer_pause>::get();
    ASSERT_NE(pause, nullptr);
    ConnectionSpeedManager& speeds = *ConnectionSpeedManager::instance();
    // A registered transfer shows that pause_all(), called through the seam, also makes
    // is_transfer_paused() true for a single id, although that id was never paused itself.
    const int id = speeds.start_transfer(1, "/sync/seam.bin", 10, transfer_upload);
    pause->pause_all();
    EXPECT_TRUE(speeds.is_paused());
    EXPECT_TRUE(speeds.is_transfer_paused(id));
    pause->resume_all();
    EXPECT_FALSE(speeds.is_paused());
    EXPECT_FALSE(speeds.is_transfer_paused(id));
}

// Here too the seam must still be empty when the test begins. The pointer taken before start() is
// kept throughout, so its changing is_running() shows that it follows the live lan_manager and not
// a state copied at installation.
TEST(TransferSeams, TheRebuildAsksTheProcesssLanFrontWhichRunsOnlyOnceStarted) {
    EXPECT_EQ(seam<lan_block_source>::get(), nullptr);
    install_transfer_seams();
    const auto lan = seam<lan_block_source>::get();
    ASSERT_NE(lan, nullptr);
    EXPECT_FALSE(lan->is_running());
    std::optional<std::vector<lan_chunk>> given_up;
    // Before the start a request is refused with false.
    EXPECT_FALSE(lan->request_chunk(1, given_up));

    plat::set_lan_interface_address("127.0.0.1");
    ASSERT_TRUE(lan_manager::instance()->start("2.1.11seams.example", "peer", false, true, "239.255.0.1", 30001));
    EXPECT_TRUE(lan->is_running());
    lan_manager::instance()->stop();
    EXPECT_FALSE(lan->is_running());
    lan_manager::destroy_instance();
}

}  // namespace
