#pragma once

// A configuration with settings and no task, as the start-up finds it after a setup whose
// tasks were all removed.

#include "api/apimanager.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"

#include <gtest/gtest.h>

#include <vector>

namespace app_test {

class StartupConfigTest : public ::testing::Test {
protected:
    void SetUp() override { start_without_tasks(false); }
    void TearDown() override { apimanager::destroy_instance(); }

    // Removing every task also resets the settings to their defaults, so the settings are
    // written after it.
    void start_without_tasks(bool config_locked) {
        holder = configurationmanager::instance();
        holder->remove_all_tasks();
        databasemanager::instance()->deleteProperty("disconnectmode");
        holder->set_login_settings("127.0.0.1", 8443, false, "1", "alice", "token", "", true, "", proxyconfig(),
                                   config_locked, true);
        ASSERT_TRUE(holder->save());
        apimanager::destroy_instance();
    }
    std::vector<synctask> tasks() {
        serverconfig config;
        holder->get_config(&config);
        return config.tasks;
    }
    bool config_locked() {
        serverconfig config;
        holder->get_config(&config);
        return config.isConfigLocked;
    }

    configurationmanager* holder = nullptr;
};

}  // namespace app_test
