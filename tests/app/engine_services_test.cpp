// The program's start-up fills the seams through which the lower layers reach the session, the
// transfers and the configuration; an empty one makes its callers quietly do nothing (no LAN
// blocks, no session dropped on a lost platform, no rights or quotas read).

#include "api/session_client.h"
#include "app/engine_services.h"
#include "core/local_folder_deletion.h"
#include "core/platform_queries.h"
#include "core/seam.h"
#include "core/session_control.h"
#include "core/sync_configuration.h"
#include "core/transfer_pause.h"
#include "database/remote_folder_paths.h"
#include "filesystem/platform_folder_rights.h"
#include "transfers/lan_block_source.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineServices, EverySeamOfTheLowerLayersIsFilled) {
    install_engine_services();
    EXPECT_TRUE(seam<session_client>::get());
    EXPECT_TRUE(seam<session_control>::get());
    EXPECT_TRUE(seam<platform_queries>::get());
    EXPECT_TRUE(seam<platform_folder_rights>::get());
    EXPECT_TRUE(seam<remote_folder_paths>::get());
    EXPECT_TRUE(seam<sync_configuration>::get());
    EXPECT_TRUE(seam<transfer_pause>::get());
    EXPECT_TRUE(seam<lan_block_source>::get());
    EXPECT_TRUE(seam<local_folder_deletion>::get());
}

}  // namespace
