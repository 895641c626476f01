// The service tab: which button shows for the service's state, and the systemd user unit the
// two buttons write, enable, disable and remove (a recording script stands in for systemctl).

#include "legacy_test_texts.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/program_info.h"
#include "core/system_helpers.h"
#include "database/configurationmanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/servicetabsettings.h"
#include "app/service_unit.h"
#include "platform/launcher.h"
#include "platform/service_host.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/stand_in_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Everything the service tab reaches outside itself is replaced: this host answers whether the
// service is installed, a launcher records launches, a script records systemctl calls and a
// message box gives a fixed reply. Tests emit a button's clicked signal and then compare the unit
// file, the recorded calls and the log. SetUp hands out pointers to fixture members, which
// TearDown withdraws before those members are destroyed. Activation may end the application, so it
// is run through quits, which tells a requested quit from a timeout.
class scripted_service_host : public plat::service_host {
public:
    bool run_dispatcher(const std::string&, std::function<void()>) override { return false; }
    bool register_control_handler(const std::string&, std::function<void(std::uint32_t)>) override { return false; }
    void set_status(const plat::service_status&) override {}
    // The return value says whether the state could be found out; the out parameter says whether
    // the service is there. The tests set the two independently.
    bool query_installed(const std::string& name, bool& installed) override {
        asked_for = name;
        installed = present;
        return known;
    }
    bool known = true;
    bool present = false;
    std::string asked_for;
};

// Replies to each question with the same answer, and keeps the last request and a count, so a test
// can check the wording and whether the user was asked at all.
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
        set_systemctl_program(systemctl.path);
        // The lock lives in the configuration singleton, so one test's lock would otherwise reach
        // the next.
        configurationmanager::instance()->set_config_locked(false);
        // Each test starts without the unit an earlier one may have left.
        QFile::remove(QString::fromStdString(plat::service_unit_path()));
    }
    void TearDown() override {
        // The launcher and host are members of this fixture, so the global pointers must be reset
        // before it is destroyed.
        plat::set_launcher(nullptr);
        plat::set_service_host(nullptr);
        set_systemctl_program(std::string());
        configurationmanager::instance()->set_config_locked(false);
    }

    // Runs the action inside the application's event loop; true when it asked the
    // application to quit.
    static bool quits(const std::function<void()>& action) {
        QTimer fallback;
        fallback.setSingleShot(true);
        // Exit code 7 marks the fallback. An action that quits normally makes exec return 0 and
        // gives true; one that does nothing lets the timer fire after 1500 ms, exec returns 7 and
        // the result is false.
        QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        fallback.start(1500);
        // The action is queued, not called, because a quit requested before exec starts would have
        // no effect.
        QTimer::singleShot(0, action);
        return QCoreApplication::exec() == 0;
    }

    static bool unit_written() { return QFile::exists(QString::fromStdString(plat::service_unit_path())); }

    plat::recording_launcher launcher;
    scripted_service_host host;
    kestro_test::stand_in_program systemctl{"systemctl"};
};

TEST_F(ServiceTabTest, ShowsTheButtonThatFitsTheServicesState) {
    ServiceTabSettings tab(nullptr);
    tab.show();
    EXPECT_TRUE(tab.installButton()->isVisible());
    EXPECT_TRUE(tab.uninstallButton()->isVisible());  // not asked yet

    // In the third case the state is unknown although present is true: the install button shows,
    // so an unknown state counts as not installed.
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

TEST_F(ServiceTabTest, ALockedConfigurationStartsNothing) {
    configurationmanager::instance()->set_config_locked(true);
    // The box would agree if asked, so the lack of activity comes from the lock and not from a
    // refusal.
    auto boxes = std::make_shared<answering_boxes>(true);
    seam<message_boxes>::install(boxes);
    ServiceTabSettings tab(nullptr);
    kestro_test::log_capture log;
    EXPECT_FALSE(quits([&tab] { emit tab.installButton()->clicked(); }));
    emit tab.uninstallButton()->clicked();
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_TRUE(systemctl.calls().empty());
    EXPECT_FALSE(unit_written());
    // The lock is checked before the question, so the user is not asked about something that
    // cannot happen.
    EXPECT_EQ(boxes->runs, 0);
    EXPECT_NE(log.text().find("The configuration of the application is locked"), std::string::npos);
}

TEST_F(ServiceTabTest, ActivationWritesEnablesAndStartsTheUserUnitThenEndsTheClient) {
    auto boxes = std::make_shared<answering_boxes>(true);
    seam<message_boxes>::install(boxes);
    ServiceTabSettings tab(nullptr);
    EXPECT_TRUE(quits([&tab] { emit tab.installButton()->clicked(); }));
    EXPECT_EQ(boxes->last.text.toStdString(), "This operation requires stopping Kestrova Derav.");
    EXPECT_FALSE(boxes->last.no_cancel);
    EXPECT_EQ(boxes->last.minimum_width, 400);
    EXPECT_TRUE(launcher.launches().empty()) << "no separate installer, nothing elevated";
    EXPECT_EQ(kestro_test::read_file(plat::service_unit_path()), service_unit_text(application_file_path()));
    // The reload comes first so that systemd knows the new unit file when it is told to enable it;
    // --now starts it in the same call.
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"--user daemon-reload", "--user enable --now kestrova-derav.service"}));
}

TEST_F(ServiceTabTest, WithoutTheUsersSystemdActivationSaysSoChangesNothingAndKeepsTheClient) {
    auto boxes = std::make_shared<answering_boxes>(true);
    seam<message_boxes>::install(boxes);
    systemctl.answer(1, "Failed to connect to bus: No medium found");
    ServiceTabSettings tab(nullptr);
    tab.show();
    kestro_test::log_capture log;
    EXPECT_FALSE(quits([&tab] { emit tab.installButton()->clicked(); }));
    // Whatever the activation tried, no unit file may be left behind when it fails.
    EXPECT_FALSE(unit_written());
    EXPECT_NE(log.text().find("Service mode needs the user's systemd (systemctl --user), which is not running here."),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(tab.installButton()->isVisible());
}

// A systemd that reloads but will not enable the unit is there: the user is told the unit was
// refused, and the unit goes again.
TEST_F(ServiceTabTest, AUnitTheUsersSystemdRefusesIsReportedAsRefused) {
    auto boxes = std::make_shared<answering_boxes>(true);
    seam<message_boxes>::install(boxes);
    kestro_test::write_file(systemctl.path, "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                                            "case \"$*\" in *enable*) echo \"bad unit file setting\"; exit 1;; esac\n");
    ServiceTabSettings tab(nullptr);
    tab.show();
    kestro_test::log_capture log;
    EXPECT_FALSE(quits([&tab] { emit tab.installButton()->clicked(); }));
    EXPECT_FALSE(unit_written());
    EXPECT_NE(log.text().find("The user's systemd refused the service unit."), std::string::npos) << log.text();
    // A refusal must not be reported as a missing systemd, so the other message has to be absent.
    EXPECT_EQ(log.text().find("which is not running here"), std::string::npos) << log.text();
    // The second reload follows the failed enable, so that systemd also forgets the unit that was
    // taken back.
    EXPECT_EQ(systemctl.calls(), (std::vector<std::string>{"--user daemon-reload",
                                                           "--user enable --now kestrova-derav.service",
                                                           "--user daemon-reload"}));
    EXPECT_TRUE(tab.installButton()->isVisible());
}

TEST_F(ServiceTabTest, CancellingTheActivationStartsNothing) {
    auto boxes = std::make_shared<answering_boxes>(false);
    seam<message_boxes>::install(boxes);
    ServiceTabSettings tab(nullptr);
    EXPECT_FALSE(quits([&tab] { emit tab.installButton()->clicked(); }));
    // The question was asked exactly once, and the refusal stopped everything after it.
    EXPECT_EQ(boxes->runs, 1);
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_TRUE(systemctl.calls().empty());
    EXPECT_FALSE(unit_written());
}

TEST_F(ServiceTabTest, DeactivationStopsAndRemovesTheUnitThenShowsTheState) {
    // The directory may not exist yet, and the unit file cannot be written without it.
    QDir().mkpath(QFileInfo(QString::fromStdString(plat::service_unit_path())).absolutePath());
    kestro_test::write_file(plat::service_unit_path(), service_unit_text(application_file_path()).value());
    ServiceTabSettings tab(nullptr);
    tab.show();
    // The buttons follow the host's answer and not the unit file, so the host is told to report
    // the service as gone.
    host.present = false;
    emit tab.uninstallButton()->clicked();
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_FALSE(unit_written());
    // The service is disabled and stopped before systemd rereads its units.
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"--user disable --now kestrova-derav.service", "--user daemon-reload"}));
    EXPECT_TRUE(tab.installButton()->isVisible());
    EXPECT_FALSE(tab.uninstallButton()->isVisible());
}

}  // namespace
