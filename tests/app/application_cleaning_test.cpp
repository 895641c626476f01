// What the quit leaves behind for the outside world: no port or states for the shell
// extensions, no file held open for another user's lock, one request to redraw every icon.

#include "app/application_cleaning.h"
#include "core/constants.h"
#include "core/registry_utils.h"
#include "engine/lock_manager.h"
#include "platform/registry.h"
#include "platform/shell_notify.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

namespace {

// Checks what the quit handler takes away: the port and states values in the registry, the lock
// manager's entries, and the icons the shell still shows. The test puts a recording notifier in
// the shell's place, writes the values and the locks, sends the application's quit signal by hand
// and looks at what remains.
plat::reg_status program_value(const char* name) {
    plat::reg_value value;
    return plat::reg_query(QString::fromStdU16String(REGISTRY_KEY), QString::fromLatin1(name), 4096, value);
}

bool gone(plat::reg_status status) {
    return status == plat::reg_status::value_missing || status == plat::reg_status::key_missing;
}

class ApplicationCleaningTest : public ::testing::Test {
protected:
    void SetUp() override { plat::set_shell_notifier(&notices); }
    void TearDown() override {
        // The notifier lives in the fixture, so it has to be unhooked before the fixture is
        // destroyed.
        plat::set_shell_notifier(nullptr);
        lock_manager::destroy_instance();
    }
    plat::recording_shell_notifier notices;
};

TEST_F(ApplicationCleaningTest, QuitClearsWhatTheShellAndTheLocksRelyOn) {
    struct quit_case {
        const char* name;
        bool values_written;
    };
    // The second round runs the quit with nothing to delete, as the first one removed both values.
    for (const quit_case c : {quit_case{"values there", true}, quit_case{"values already gone", false}}) {
        SCOPED_TRACE(c.name);
        // One recorder serves both rounds, and each expects exactly one notice at its end.
        notices.clear();
        const std::string folder = kestro_test::make_temp_dir("cleaning");
        const std::string theirs = folder + "/theirs.txt";
        const std::string mine = folder + "/mine.txt";
        kestro_test::write_file(theirs, "locked by bob");
        kestro_test::write_file(mine, "locked by me");
        if (c.values_written) {
            ASSERT_TRUE(registry_write_port(45123));
            ASSERT_TRUE(registry_write_states(folder));
            ASSERT_EQ(program_value("Port"), plat::reg_status::ok);
        }
        lock_manager* locks = lock_manager::instance();
        ASSERT_TRUE(locks->add_lock(theirs, other_user_lock, "bob", true));
        ASSERT_TRUE(locks->add_lock(mine, own_lock, "", false));
        ASSERT_TRUE(locks->is_held(theirs));

        ApplicationCleaning cleaning;
        QObject::connect(QCoreApplication::instance(), SIGNAL(aboutToQuit()), &cleaning, SLOT(OnQuit()));
        // Called by name, as the signal cannot be emitted from outside its class. The direct call
        // runs OnQuit before it returns and the application keeps running. The connection ends
        // with `cleaning`, so the next round reaches only its own handler.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);

        EXPECT_TRUE(gone(program_value("Port")));
        EXPECT_TRUE(gone(program_value("States")));
        EXPECT_FALSE(locks->is_held(theirs));
        EXPECT_EQ(locks->lock_state(theirs), NotLocked);
        EXPECT_EQ(locks->lock_state(mine), NotLocked);
        EXPECT_EQ(notices.notices(), std::vector<std::string>{"*"});
    }
}

}  // namespace
