// The service request file of the start-up.

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "app/service_request.h"
#include "app/service_unit.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "core/translations.h"
#include "platform/launcher.h"
#include "platform/service_host.h"
#include "startup_config_fixture.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "support/stand_in_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

// Records the programs started instead of starting them.
class recording_launcher : public plat::launcher {
public:
    // Verb, file and parameters are joined with single spaces into one entry. The result is true,
    // so the caller takes the launch as done. The int pointer is left unwritten.
    bool shell_execute(const std::string& verb, const std::string& file, const std::string& parameters, bool,
                       int*) override {
        launches.push_back(verb + " " + file + " " + parameters);
        return true;
    }
    // These report success but leave no entry, so an empty launches list speaks only for
    // shell_execute.
    bool open_document(const std::string&) override { return true; }
    bool open_url(const std::string&) override { return true; }
    bool shell_open_url(const std::string&) override { return true; }
    void show_in_file_manager(const std::string&) override {}
    std::vector<std::string> launches;
};

struct ServiceRequestTest : app_test::StartupConfigTest {
    void SetUp() override {
        StartupConfigTest::SetUp();
        plat::set_launcher(&launcher);
        set_systemctl_program(systemctl.path);
        file = service_request_file();
        QDir().mkpath(QFileInfo(QString::fromStdString(file)).path());
        // Each test starts without the unit an earlier one may have left.
        QFile::remove(QString::fromStdString(plat::service_unit_path()));
    }
    // The launcher is handed over as a plain pointer to a member of this fixture, so it has to be
    // taken back before the fixture is destroyed. The base goes last, mirroring SetUp, where it
    // goes first.
    void TearDown() override {
        plat::set_launcher(nullptr);
        set_systemctl_program(std::string());
        StartupConfigTest::TearDown();
    }
    recording_launcher launcher;
    kestro_test::stand_in_program systemctl{"systemctl"};
    std::string file;
};

TEST_F(ServiceRequestTest, TheExactLineStartsTheUserUnitAndTheFileGoes) {
    // The line before the request does not keep it from being found.
    kestro_test::write_file(file, "# request\nrunasservice = true\n");
    // A value means the request was dealt with: 0 here, 1 for a refusal in the locked test.
    // nullopt lets the client start as usual.
    EXPECT_EQ(handle_service_request(), std::optional<int>(0));
    EXPECT_TRUE(launcher.launches.empty()) << "no separate installer, nothing elevated";
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(plat::service_unit_path())));
    // The whole call list is compared, order included: systemd has to reload before it can enable
    // a unit file that was only just written.
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"--user daemon-reload", "--user enable --now kestrova-derav.service"}));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
}

// The message says nothing was changed: the request stays too, for a start where the user's
// systemd runs.
TEST_F(ServiceRequestTest, WithoutTheUsersSystemdTheClientSaysSoKeepsTheRequestAndStartsAsUsual) {
    // The expected log text comes from the same translations instance, so it is loaded before the
    // call that logs.
    translations::instance()->load();
    systemctl.answer(1, "Failed to connect to bus");
    kestro_test::write_file(file, "runasservice = true\n");
    kestro_test::log_capture log;
    EXPECT_EQ(handle_service_request(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(plat::service_unit_path())));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(file))) << "nothing was changed";
    EXPECT_TRUE(api_test::has_line(log.text(), "ERROR", translations::instance()->tr("TL_GUI_SERVICE_NO_USER_SYSTEMD")));

    // The request file is not written again: this second attempt works from the one the failed
    // attempt kept.
    systemctl.answer(0, "");
    EXPECT_EQ(handle_service_request(), std::optional<int>(0));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(plat::service_unit_path())));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
}

// "Nothing was changed" holds for a unit that was there before, too.
TEST_F(ServiceRequestTest, AUnitThereBeforeStaysAsItWasWhenTheUsersSystemdIsMissing) {
    translations::instance()->load();
    const std::string unit = plat::service_unit_path();
    QDir().mkpath(QFileInfo(QString::fromStdString(unit)).path());
    // This text differs from a generated unit, so the comparison below notices an overwrite as
    // well as a removal.
    kestro_test::write_file(unit, "[Unit]\nDescription=made earlier\n");
    systemctl.answer(1, "Failed to connect to bus");
    kestro_test::write_file(file, "runasservice = true\n");
    EXPECT_EQ(handle_service_request(), std::nullopt);
    EXPECT_EQ(kestro_test::read_file(unit), "[Unit]\nDescription=made earlier\n");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    QFile::remove(QString::fromStdString(unit));
}

TEST_F(ServiceRequestTest, AnyOtherLineOnlyRemovesTheFile) {
    // The space after "true" is the point: the match is exact, so this line starts nothing, yet
    // the file is still used up.
    kestro_test::write_file(file, "runasservice = true \n");
    EXPECT_EQ(handle_service_request(), std::nullopt);
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
    // With the file gone by now, this call covers a start without any request.
    EXPECT_EQ(handle_service_request(), std::nullopt);
}

TEST_F(ServiceRequestTest, ALockedConfigurationRefusesTheRequestAndKeepsTheFile) {
    start_without_tasks(true);
    // Without this check a lock that failed to take hold would show up only as a confusing result
    // further down.
    ASSERT_TRUE(config_locked());
    translations::instance()->load();
    kestro_test::write_file(file, "runasservice = true\n");
    kestro_test::log_capture log;
    EXPECT_EQ(handle_service_request(), std::optional<int>(1));
    EXPECT_TRUE(launcher.launches.empty());
    // The refusal comes before systemctl is asked anything, so not even a reload happens.
    EXPECT_TRUE(systemctl.calls().empty());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_TRUE(api_test::has_line(log.text(), "ERROR", translations::instance()->tr("TL_GUI_CONFLOCK_CONFIG_LOCKED")));
}

}  // namespace
