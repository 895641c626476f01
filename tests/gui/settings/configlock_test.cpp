// The configuration lock against the emulator: who may pass, what the user is told, that no
// platform request is made without credentials, and that the password goes to the configured
// host and port over HTTPS whatever scheme is configured, never in clear. The settings dialog
// opens on a locked configuration only for an administrator.

#include "api/support/call_support.h"
#include "core/genericcontainer.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"
#include "settings_test_support.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using settings_test::credential_answer;

std::vector<std::string> error_lines() {
    std::vector<std::string> lines;
    for (const auto& message : msgdispatch::instance()->fetch_group(GUI_MSGS))
        if (message->get<guilogging::guilogging>(GUI_MSG_TYPE) == guilogging::error)
            lines.push_back(message->get<std::string>(GUI_MSG_MESSAGE));
    return lines;
}

// An administrator and a user who must pay, on the emulator.
void add_users(const kestro_test::Emulator& emulator) {
    api_test::control_json(emulator, "POST", "users",
                           R"({"login":"admin","password":"root-secret","can_admin":true})");
    api_test::control_json(emulator, "POST", "users",
                           R"({"login":"payer","password":"secret","payment_required":true})");
}

// A platform that serves HTTPS on its own port; the parameter is the scheme the configuration
// stores for it (true: HTTPS), which the check does not follow.
class ConfigLockTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        configurationmanager::instance()->set_username("alice");
        emulator = std::make_unique<kestro_test::Emulator>(api_test::emulator_options(true));
        translations::instance()->load();
        add_users(*emulator);
        config.apiHost = "127.0.0.1";
        config.useSsl = GetParam();
        config.port = emulator->port();
        msgdispatch::instance()->fetch_group(GUI_MSGS);
        api_test::clear_requests(*emulator);
    }

    std::size_t sign_ins() {
        std::size_t n = 0;
        for (const auto& r : api_test::requests(*emulator))
            if (r.target.find("/_control") == std::string::npos) ++n;
        return n;
    }

    std::unique_ptr<kestro_test::Emulator> emulator;
    serverconfig config;
};

TEST_P(ConfigLockTest, WhoPassesAndWhatTheUserIsTold) {
    struct row {
        const char* name;
        bool locked;
        bool lock_requested;
        std::string user;
        std::string password;
        bool accept;
        bool passes;
        bool asked;          // the credential dialog opened
        bool platform_asked; // a request reached the platform
        std::string told;    // the error line shown, empty for none
    };
    translations* t = translations::instance();
    const std::vector<row> rows = {
        {"unlocked, nothing asked", false, false, "", "", true, true, false, false, ""},
        {"unlocked, lock asked, administrator", false, true, "admin", "root-secret", true, true, true, true, ""},
        {"locked, administrator", true, false, "admin", "root-secret", true, true, true, true, ""},
        {"locked, not an administrator", true, false, "alice", "secret", true, false, true, true,
         t->tr("TL_GUI_CONFLOCK_NOT_ADMIN", "alice")},
        {"locked, wrong password", true, false, "admin", "wrong", true, false, true, true,
         t->tr("TL_GUI_CONFLOCK_BAD_PASSWORD")},
        {"locked, empty password", true, false, "admin", "", true, false, true, false, ""},
        {"locked, dialog cancelled", true, false, "admin", "root-secret", false, false, true, false, ""},
        {"locked, payment required", true, false, "payer", "secret", true, false, true, true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        api_test::clear_requests(*emulator);
        config.isConfigLocked = r.locked;
        credential_answer answer(r.user, r.password, r.accept);
        EXPECT_EQ(ConfigLock::checkConfigLock(config, r.lock_requested), r.passes);
        EXPECT_EQ(answer.seen(), r.asked);
        EXPECT_EQ(sign_ins() > 0, r.platform_asked);
        const auto told = error_lines();
        if (r.told.empty()) {
            EXPECT_TRUE(told.empty());
        } else {
            EXPECT_EQ(told, std::vector<std::string>{r.told});
        }
    }
}

TEST_P(ConfigLockTest, ADeletedUserOrAPlatformErrorIsAConnectionError) {
    api_test::control_json(*emulator, "DELETE", "users/bob");
    config.isConfigLocked = true;
    credential_answer answer("bob", "secret");
    EXPECT_FALSE(ConfigLock::checkConfigLock(config, false));
    EXPECT_EQ(error_lines(), std::vector<std::string>{translations::instance()->tr("TL_GUI_CONFLOCK_CONNECT_ERROR")});
}

TEST_P(ConfigLockTest, TheSettingsDialogOfALockedConfigurationOpensOnlyForAnAdministrator) {
    configurationmanager* holder = configurationmanager::instance();
    holder->set_login_settings(config.apiHost, config.port, config.useSsl, "", "alice", "", "", true, "",
                               proxyconfig(), true, true);
    ASSERT_TRUE(holder->save());
    {
        credential_answer answer("alice", "secret");
        EXPECT_EQ(SettingController::open(nullptr, 255, nullptr), nullptr);
        EXPECT_TRUE(answer.seen());
    }
    EXPECT_FALSE(SettingController::isOpen());
    // The setup's own record is not subject to the stored lock.
    serverconfig setup_record;
    SettingController* setup = SettingController::open(nullptr, 16, &setup_record);
    ASSERT_NE(setup, nullptr);
    delete setup->settingWidget();
    EXPECT_FALSE(SettingController::isOpen());

    credential_answer answer("admin", "root-secret");
    SettingController* opened = SettingController::open(nullptr, 255, nullptr);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(answer.seen());
    delete opened->settingWidget();
    EXPECT_FALSE(SettingController::isOpen());
    holder->set_config_locked(false);
    holder->save();
}

INSTANTIATE_TEST_SUITE_P(StoredSchemes, ConfigLockTest, ::testing::Values(false, true),
                         api_test::scheme_name);

// A platform configured for plain HTTP that answers only in clear never gets the administrator's
// password: the check fails as a connection error and no sign-in reaches it.
TEST(ConfigLockPlainPlatformTest, ThePasswordNeverTravelsInClear) {
    api_test::trust_test_certificates();
    configurationmanager::instance()->set_username("alice");
    kestro_test::Emulator emulator(api_test::emulator_options(false));
    translations::instance()->load();
    add_users(emulator);
    serverconfig config;
    config.apiHost = "127.0.0.1";
    config.useSsl = false;
    config.port = emulator.port();
    config.isConfigLocked = true;
    msgdispatch::instance()->fetch_group(GUI_MSGS);
    api_test::clear_requests(emulator);

    credential_answer answer("admin", "root-secret");
    EXPECT_FALSE(ConfigLock::checkConfigLock(config, false));
    EXPECT_TRUE(answer.seen());
    // The refused secure connection is told with its reason, then the check's own error.
    const auto told = error_lines();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), translations::instance()->tr("TL_GUI_CONFLOCK_CONNECT_ERROR"));
    for (const auto& request : api_test::requests(emulator)) {
        if (request.target.find("/_control") != std::string::npos) continue;
        EXPECT_EQ(request.target.find("/api/auth"), std::string::npos) << request.request_line;
        EXPECT_EQ(request.body.find("root-secret"), std::string::npos) << request.request_line;
    }
}

}  // namespace
