// LAN sharing as the settings drive it: off by default, receive only, or send and receive, in
// the group of the client's version and platform host.
#include "lan_test_support.h"

#include "core/translations.h"
#include "database/serverconfig.h"
#include "transfers/lan_settings.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Drives lan_manager through restart_lan_sharing with settings that differ in lansyncstatus, and
// watches the result from the manager's own state and from a probe listening on the same port. The
// random host in apiHost enters the group key, so hellos() does not count those of tests running
// side by side.
class LanSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }
    LanSettings() {
        plat::set_lan_interface_address(lan_test::loopback);
        settings_.apiHost = "platform-" + lan_test::unique_group_key() + ".example";
        settings_.lansync.lansyncport = port_;
    }

    serverconfig with_status(int status) {
        serverconfig settings = settings_;
        settings.lansync.lansyncstatus = status;
        return settings;
    }
    // The hellos of the settings' group the probe receives in a short while.
    std::size_t hellos() {
        const lan::header group{lan::identifier_of(lan_group_key(version_, settings_.apiHost)), 0};
        std::size_t count = 0;
        // No early-exit condition is passed, so the full 500 ms pass and a repeated hello would be
        // counted too. Reading also empties the probe, so the next call counts only what came
        // later.
        for (const auto& d : probe_.receive_for(500ms))
            if (lan::classify(d.data(), d.size(), group).what == lan::kind::hello) ++count;
        return count;
    }

    const versionnumber version_{2, 1, 11};
    // Must stay declared before probe_, which binds to this port while the members are initialised
    // in order.
    int port_ = lan_test::free_udp_port();
    lan_test::probe probe_{port_};
    serverconfig settings_;
    lan_manager manager_;
};

TEST_F(LanSettings, TheGroupKeyIsTheVersionFollowedByTheHost) {
    EXPECT_EQ(lan_group_key({2, 1, 11}, "platform.example"), "2.1.11platform.example");
    EXPECT_EQ(lan_group_key({10, 0, 3}, ""), "10.0.3");
}

TEST_F(LanSettings, DefaultSettingsKeepItOff) {
    EXPECT_EQ(serverconfig().lansync.lansyncstatus, 1);
    EXPECT_EQ(serverconfig().lansync.multicastaddress, lan_test::group_address);
    // settings_ never sets a status, so this runs with the default of 1.
    EXPECT_FALSE(restart_lan_sharing(manager_, settings_, version_));
    EXPECT_FALSE(manager_.is_running());
    // Values on both sides of the known 1 to 3 must leave sharing off as well.
    for (const int unknown : {0, 4, -1}) {
        EXPECT_FALSE(restart_lan_sharing(manager_, with_status(unknown), version_)) << unknown;
        EXPECT_FALSE(manager_.is_running()) << unknown;
    }
}

TEST_F(LanSettings, BothModesSayHelloToTheirGroupAndOnlySendAndReceiveServes) {
    ASSERT_TRUE(restart_lan_sharing(manager_, with_status(3), version_));
    EXPECT_TRUE(manager_.is_running());
    EXPECT_EQ(hellos(), 1u);
    EXPECT_TRUE(manager_.running_server()->serves());

    // The manager is still running with status 3 here, so this checks a switch of mode without a
    // stop in between.
    ASSERT_TRUE(restart_lan_sharing(manager_, with_status(2), version_));
    EXPECT_TRUE(manager_.is_running());
    EXPECT_EQ(hellos(), 1u);
    EXPECT_FALSE(manager_.running_server()->serves());

    // Status 1 on a running manager must stop it, and the call returns false.
    EXPECT_FALSE(restart_lan_sharing(manager_, with_status(1), version_));
    EXPECT_FALSE(manager_.is_running());

    serverconfig broadcast = with_status(3);
    broadcast.lansync.usemulticast = false;
    ASSERT_TRUE(restart_lan_sharing(manager_, broadcast, version_));
    EXPECT_TRUE(manager_.is_running());
}

}  // namespace
