// The service tab: which button shows for the service's state, and the installer runs behind
// the two buttons (a recording launcher stands in for the elevated start).

#include "legacy_test_texts.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/program_info.h"
#include "core/system_helpers.h"
#include "database/configurationmanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/servicetabsettings.h"
#include "platform/launcher.h"
#include "platform/service_host.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class scripted_service_host : public plat::service_host {
public:
    bool run_dispatcher(const std::string&, std::function<void()>) override { return false; }
    bool register_control_handler(const std::string&, std::function<void(std::uint32_t)>) override { return false; }
    void set_status(const plat::service_status&) override {}
    bool query_installed(const std::string& name, bool& installed) override {
        asked_for = name;
        installed = present;
        return known;
    }
    bool known = true;
    bool present = false;
    std::string asked_for;
};

class answering_boxes : public message_boxes {
public:
    explicit answering_boxes(bool answer) : answer_(answer) {}
    bool run(const message_box_request& request) override {
        last = request;
        ++runs;
        return answer_;
    }
    message_box_request last;
    int runs = 0;

private:
    bool answer_;
};

class ServiceTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_launcher(&launcher);
        plat::set_service_host(&host);
        configurationmanager::instance()->set_config_locked(false);
    }
    void TearDown() override {
        plat::set_launcher(nullptr);
        plat::set_service_host(nullptr);
        configurationmanager::instance()->set_config_locked(false);
    }

    // Runs the action inside the application's event loop; true when it asked the
    // application to quit.
    static bool quits(const std::function<void()>& action) {
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        fallback.start(1500);
        QTimer::singleShot(0, action);
        return QCoreApplication::exec() == 0;
    }

    plat::recording_launcher launcher;
    scripted_service_host host;
};

TEST_F(ServiceTabTest, ShowsTheButtonThatFitsTheServicesState) {
    ServiceTabSettings tab(nullptr);
    tab.show();
    EXPECT_TRUE(tab.installButton()->isVisible());
    EXPECT_TRUE(tab.uninstallButton()->isVisible());  // not asked yet

    const struct {
        bool known, present, uninstall_shown;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        host.known = c.known;
        host.present = c.present;
        tab.updateButtons();
        EXPECT_EQ(host.asked_for, "Kestrova Derav");
        EXPECT_EQ(tab.uninstallButton()->isVisible(), c.uninstall_shown);
        EXPECT_EQ(tab.installButton()->isVisible(), !c.uninstall_shown);
    }
}

TEST_F(ServiceTabTest, TheInstallerLivesInTheProgramsFolder) {
    ServiceTabSettings tab(nullptr);
    EXPECT_EQ(tab.installerPath(), application_dir() + "KVServiceInstaller");
}

TEST_F(ServiceTabTest, ALockedConfigurationStartsNothing) {
    configurationmanager::instance()->set_config_locked(true);
    auto boxes = std::make_shared<answering_boxes>(true);
    seam<message_boxes>::install(boxes);
    ServiceTabSettings tab(nullptr);
    kestro_test::log_capture log;
    EXPECT_FALSE(quits([&tab] { emit tab.installButton()->clicked(); }));
    emit tab.uninstallButton()->clicked();
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_EQ(boxes->runs, 0);
    EXPECT_NE(log.text().find("The configuration of the application is locked"), std::string::npos);
}

TEST_F(ServiceTabTest, ActivationRunsTheInstallerElevatedForTheUserAndEndsTheClient) {
    auto boxes = std::make_shared<answering_boxes>(true);
    seam<message_boxes>::install(boxes);
    ServiceTabSettings tab(nullptr);
    EXPECT_TRUE(quits([&tab] { emit tab.installButton()->clicked(); }));
    EXPECT_EQ(boxes->last.text.toStdString(), "This operation requires stopping Kestrova Derav.");
    EXPECT_FALSE(boxes->last.no_cancel);
    EXPECT_EQ(boxes->last.minimum_width, 400);
    const auto launches = launcher.launches();
    ASSERT_EQ(launches.size(), 1u);
    std::string account;
    current_user_name(account);
    EXPECT_EQ(launches[0].verb, "runas");
    EXPECT_EQ(launches[0].target, tab.installerPath());
    EXPECT_EQ(launches[0].parameters, "install \"" + account + "\"");
    EXPECT_FALSE(launches[0].waited);
}

TEST_F(ServiceTabTest, CancellingTheActivationStartsNothing) {
    auto boxes = std::make_shared<answering_boxes>(false);
    seam<message_boxes>::install(boxes);
    ServiceTabSettings tab(nullptr);
    EXPECT_FALSE(quits([&tab] { emit tab.installButton()->clicked(); }));
    EXPECT_EQ(boxes->runs, 1);
    EXPECT_TRUE(launcher.launches().empty());
}

TEST_F(ServiceTabTest, DeactivationWaitsForTheInstallerThenShowsTheState) {
    ServiceTabSettings tab(nullptr);
    tab.show();
    host.present = false;
    emit tab.uninstallButton()->clicked();
    const auto launches = launcher.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].verb, "runas");
    EXPECT_EQ(launches[0].parameters, "uninstall");
    EXPECT_TRUE(launches[0].waited);
    EXPECT_TRUE(tab.installButton()->isVisible());
    EXPECT_FALSE(tab.uninstallButton()->isVisible());
}

}  // namespace
