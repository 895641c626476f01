// The service request file of the start-up.

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "app/service_request.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "core/translations.h"
#include "platform/launcher.h"
#include "startup_config_fixture.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

// Records the programs started instead of starting them.
class recording_launcher : public plat::launcher {
public:
    bool shell_execute(const std::string& verb, const std::string& file, const std::string& parameters, bool,
                       int*) override {
        launches.push_back(verb + " " + file + " " + parameters);
        return true;
    }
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
        file = service_request_file();
        QDir().mkpath(QFileInfo(QString::fromStdString(file)).path());
    }
    void TearDown() override {
        plat::set_launcher(nullptr);
        StartupConfigTest::TearDown();
    }
    recording_launcher launcher;
    std::string file;
};

TEST_F(ServiceRequestTest, TheExactLineStartsTheInstallerAndTheFileGoes) {
    kestro_test::write_file(file, "# request\nrunasservice = true\n");
    EXPECT_EQ(handle_service_request(), std::optional<int>(0));
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].rfind("runas /", 0), 0u) << launcher.launches[0];
    EXPECT_NE(launcher.launches[0].find("KVServiceInstaller install \""), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
}

TEST_F(ServiceRequestTest, AnyOtherLineOnlyRemovesTheFile) {
    kestro_test::write_file(file, "runasservice = true \n");
    EXPECT_EQ(handle_service_request(), std::nullopt);
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_EQ(handle_service_request(), std::nullopt);
}

TEST_F(ServiceRequestTest, ALockedConfigurationRefusesTheRequestAndKeepsTheFile) {
    start_without_tasks(true);
    ASSERT_TRUE(config_locked());
    translations::instance()->load();
    kestro_test::write_file(file, "runasservice = true\n");
    kestro_test::log_capture log;
    EXPECT_EQ(handle_service_request(), std::optional<int>(1));
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_TRUE(api_test::has_line(log.text(), "ERROR", translations::instance()->tr("TL_GUI_CONFLOCK_CONFIG_LOCKED")));
}

}  // namespace
