// The services the transfers give the lower layers through their seams.
#include "transfers/transfer_seams.h"

#include "core/seam.h"
#include "core/transfer_pause.h"
#include "transfers/connectionspeedmanager.h"

#include <gtest/gtest.h>

namespace {

TEST(TransferSeams, ThePauseOfEveryTransferIsTheSpeedManagers) {
    EXPECT_EQ(seam<transfer_pause>::get(), nullptr);
    install_transfer_seams();
    const auto pause = seam<transfer_pause>::get();
    ASSERT_NE(pause, nullptr);
    ConnectionSpeedManager& speeds = *ConnectionSpeedManager::instance();
    const int id = speeds.start_transfer(1, "/sync/seam.bin", 10, transfer_upload);
    pause->pause_all();
    EXPECT_TRUE(speeds.is_paused());
    EXPECT_TRUE(speeds.is_transfer_paused(id));
    pause->resume_all();
    EXPECT_FALSE(speeds.is_paused());
    EXPECT_FALSE(speeds.is_transfer_paused(id));
}

}  // namespace
