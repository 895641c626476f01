// What the engine start-up thread tells the windows: the checks before the engine (or their
// absence), then the engine start-up's outcome in the log.

#include "api/support/call_support.h"
#include "app/app_seams.h"
#include "app/initthread.h"
#include "core/seam.h"
#include "core/translations.h"
#include "startup_config_fixture.h"
#include "support/log_capture.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

class scripted_checks : public startup_checks {
public:
    scripted_checks(std::function<void(InitThread&)> emits, bool go_on) : emits_(std::move(emits)), go_on_(go_on) {}
    bool run(InitThread& thread) override {
        emits_(thread);
        return go_on_;
    }

private:
    std::function<void(InitThread&)> emits_;
    bool go_on_;
};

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
    std::shared_ptr<startup_checks> checks;  // null: the program has none
    std::vector<std::string> emitted;
    bool engine_started_at_all;
};

// State messages carry the log's GUI mark. The engine start-up fails at once here (no user name in the settings), which the thread
// reports as the generic start-up error.
using InitThreadSignals = app_test::StartupConfigTest;

TEST_F(InitThreadSignals, ChecksThenTheEngineStartUp) {
    translations::instance()->load();
    holder->set_username("");
    ASSERT_TRUE(holder->save());
    const std::vector<thread_case> cases{
        {"no checks in this program", nullptr, {"noNeedUpdateDll"}, true},
        {"the checks ask for the helpers",
         std::make_shared<scripted_checks>(
             [](InitThread& t) {
                 emit t.helperInstallationNeeded(true);
                 emit t.needUpdateDll();
             },
             true),
         {"helperInstallationNeeded(true)", "needUpdateDll"},
         true},
        {"a new version is being installed",
         std::make_shared<scripted_checks>([](InitThread& t) { emit t.noNeedUpdateDll(); }, false),
         {"noNeedUpdateDll"},
         false},
    };
    translations* texts = translations::instance();
    for (const thread_case& c : cases) {
        SCOPED_TRACE(c.name);
        seams::reset_all();
        if (c.checks) seam<startup_checks>::install(c.checks);
        InitThread thread;
        signal_record record(thread);
        kestro_test::log_capture log;
        thread.start();
        ASSERT_TRUE(thread.wait());
        const std::string text = log.text();

        EXPECT_EQ(record.names(), c.emitted);
        EXPECT_EQ(api_test::has_line(text, "INFO", "[GUI] " + texts->tr("TL_GUI_INIT_MSG")), c.engine_started_at_all);
        EXPECT_EQ(api_test::has_line(text, "ERROR", texts->tr("TL_GUI_INIT_ERROR")), c.engine_started_at_all);
        EXPECT_FALSE(api_test::has_line(text, "INFO", "[GUI] " + texts->tr("TL_GUI_START_MSG")));
    }
}

}  // namespace
