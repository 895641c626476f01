// What the engine start-up thread tells the windows: the checks before the engine, then the
// engine start-up's outcome in the log.

#include "api/support/call_support.h"
#include "app/app_seams.h"
#include "app/initthread.h"
#include "app/program_modes.h"
#include "core/seam.h"
#include "core/translations.h"
#include "helper_stand_ins.h"
#include "startup_config_fixture.h"
#include "support/log_capture.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Every signal of the thread, in order (the slots run on the thread itself).
class signal_record {
public:
    explicit signal_record(InitThread& thread) {
        QObject::connect(&thread, &InitThread::sendInitialisationDone, [this] { add("sendInitialisationDone"); });
        QObject::connect(
            &thread, &InitThread::helperInstallationNeeded,
            [this](bool installation) { add(installation ? "helperInstallationNeeded(true)" : "helperInstallationNeeded(false)"); });
        QObject::connect(&thread, &InitThread::helperWrongOsUninstall, [this] { add("helperWrongOsUninstall"); });
        QObject::connect(&thread, &InitThread::needUpdateDll, [this] { add("needUpdateDll"); });
        QObject::connect(&thread, &InitThread::needLoginAndPassword, [this] { add("needLoginAndPassword"); });
        QObject::connect(&thread, &InitThread::deletedFileAfterInit,
                         [this](const std::string& path) { add("deletedFileAfterInit(" + path + ")"); });
        QObject::connect(&thread, &InitThread::noNeedUpdateDll, [this] { add("noNeedUpdateDll"); });
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }

private:
    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(name);
    }
    std::mutex mutex_;
    std::vector<std::string> names_;
};

struct thread_case {
    const char* name;
    bool helper_setting;
    const char* installer_codes;
    std::vector<std::string> emitted;
};

// State messages carry the log's GUI mark. The engine start-up fails at once here (no user name in the settings), which the thread
// reports as the generic start-up error.
using InitThreadSignals = app_test::StartupConfigTest;

TEST_F(InitThreadSignals, ChecksThenTheEngineStartUp) {
    translations::instance()->load();
    holder->set_username("");
    ASSERT_TRUE(holder->save());
    const std::vector<thread_case> cases{
        {"helpers off", false, "", {"noNeedUpdateDll"}},
        {"the installer asks for the helpers", true, "check_install 4\n", {"helperInstallationNeeded(true)", "noNeedUpdateDll"}},
        {"the installer finds them current", true, "check_install 2\n", {"noNeedUpdateDll"}},
        {"the installer asks for an update", true, "check_install 3\n", {"helperInstallationNeeded(false)", "noNeedUpdateDll"}},
    };
    translations* texts = translations::instance();
    program_modes::set_first_run_mode(true);  // no update check against the real server
    for (const thread_case& c : cases) {
        SCOPED_TRACE(c.name);
        app_test::helper_stand_ins programs;
        programs.codes(c.installer_codes);
        holder->set_helper(c.helper_setting, false);
        InitThread thread;
        signal_record record(thread);
        kestro_test::log_capture log;
        thread.start();
        ASSERT_TRUE(thread.wait());
        const std::string text = log.text();

        EXPECT_EQ(record.names(), c.emitted);
        EXPECT_TRUE(api_test::has_line(text, "INFO", "[GUI] " + texts->tr("TL_GUI_INIT_MSG")));
        EXPECT_TRUE(api_test::has_line(text, "ERROR", texts->tr("TL_GUI_INIT_ERROR")));
        EXPECT_FALSE(api_test::has_line(text, "INFO", "[GUI] " + texts->tr("TL_GUI_START_MSG")));
        EXPECT_TRUE(InitThread::startFailed());
        EXPECT_EQ(text.find(texts->tr("TL2_HELPER_STATUS_ERROR")), std::string::npos) << "the installer answered";
    }
    program_modes::set_first_run_mode(false);
}

}  // namespace
