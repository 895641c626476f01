// The service request file of the start-up.

#include "api/apimanager.h"
#include "app/service_request.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "platform/launcher.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

struct StartupConfigTest : ::testing::Test {
    void SetUp() override {
        holder = configurationmanager::instance();
        holder->set_login_settings("127.0.0.1", 8443, false, "1", "alice", "token", "", true, "", proxyconfig(), false,
                                   true);
        holder->save();
        holder->remove_all_tasks();
        databasemanager::instance()->deleteProperty("disconnectmode");
    }
    void TearDown() override { apimanager::destroy_instance(); }
    std::vector<synctask> tasks() {
        serverconfig config;
        holder->get_config(&config);
        return config.tasks;
    }
    configurationmanager* holder = nullptr;
};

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

struct ServiceRequestTest : StartupConfigTest {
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

}  // namespace
