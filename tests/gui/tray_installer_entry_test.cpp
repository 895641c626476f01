// The installer of a newer version, which the scheduled update check fetched from the emulator's
// update server, named by the tray menu for as long as it waits, without any desktop notice: the
// entry shows it in its folder, in each language, and goes once the file is gone or nothing newer
// is on offer. One test: the update server's address is read once per process.

#include "api/support/call_support.h"
#include "app/updatetask.h"
#include "core/seam.h"
#include "core/translations.h"
#include "engine/user_notices.h"
#include "filesystem/application_folders.h"
#include "gui/foundation/trayicon.h"
#include "platform/launcher.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

class TrayInstallerEntryTest : public api_test::EmulatorTest {
protected:
    void SetUp() override {
        api_test::EmulatorTest::SetUp();
        translations::instance()->load();
        translations::instance()->set_language("en");
        // No notice of the desktop reaches the user.
        seam<user_notices>::install(nullptr);
        plat::set_launcher(&launcher);
        configurationmanager::instance()->set_login_settings("platform.test", 443, true, "", "alice", "", "", true, "",
                                                             proxyconfig(), false, true);
        QDir(QString::fromStdString(get_updates_folder())).removeRecursively();
        qputenv("KESTRO_STATIC_HOST", QByteArray::fromStdString("127.0.0.1:" + std::to_string(emulator->port())));
    }
    void TearDown() override {
        qunsetenv("KESTRO_STATIC_HOST");
        plat::set_launcher(nullptr);
        QDir(QString::fromStdString(get_updates_folder())).removeRecursively();
    }

    void offer(const std::string& version, const std::string& name) {
        const auto reply = emulator->control(
            "PUT", "update",
            R"({"version":")" + version + R"(","name":")" + name +
                R"(","comment":"notes","content_base64":")" + QByteArray("installer bytes").toBase64().toStdString() +
                R"("})");
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // The menu's entries that are shown, as the tray host lists them.
    static QStringList shown_entries() {
        QStringList texts;
        trayIcon()->refreshState();
        for (QAction* action : trayIcon()->contextMenu()->actions())
            if (action->isVisible() && !action->isSeparator()) texts << action->text();
        return texts;
    }
    static QAction* entry(const QString& text) {
        for (QAction* action : trayIcon()->contextMenu()->actions())
            if (action->isVisible() && action->text() == text) return action;
        return nullptr;
    }

    plat::recording_launcher launcher;
    updatetask check{10'800'000'000ULL, 0};
};

INSTANTIATE_TEST_SUITE_P(Https, TrayInstallerEntryTest, ::testing::Values(true), api_test::scheme_name);

TEST_P(TrayInstallerEntryTest, TheTrayMenuNamesTheWaitingInstallerAndShowsItInItsFolder) {
    TrayIcon::recreate();
    const QStringList usual = {"&Folder", "&Menu", "&Errors", "&Quit"};
    EXPECT_EQ(shown_entries(), usual);

    offer("2.2.0", "Kestrova-Derav&Co-2.2.0.run");
    check.run();
    const std::string installer = get_updates_folder() + "/Kestrova-Derav&Co-2.2.0.run";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(installer)));
    const QString text = "Version 2.2.0 is ready: show Kestrova-Derav&&Co-2.2.0.run in its folder";
    EXPECT_EQ(shown_entries(), QStringList{text} + usual);
    QAction* waiting = entry(text);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->toolTip().toStdString(), installer);
    waiting->trigger();
    const auto launches = launcher.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].what, plat::recording_launcher::kind::show_in_file_manager);
    EXPECT_EQ(launches[0].target, installer);

    // The entry follows the language the user chose.
    const std::vector<std::pair<std::string, QString>> languages = {
        {"fr", "La version 2.2.0 est prête : afficher Kestrova-Derav&&Co-2.2.0.run dans son dossier"},
        {"de", "Version 2.2.0 ist bereit: Kestrova-Derav&&Co-2.2.0.run in seinem Ordner anzeigen"},
        {"es", "La versión 2.2.0 está lista: mostrar Kestrova-Derav&&Co-2.2.0.run en su carpeta"},
        {"pt", "A versão 2.2.0 está pronta: mostrar Kestrova-Derav&&Co-2.2.0.run na sua pasta"},
        {"cn", "版本 2.2.0 已就绪：在其文件夹中显示 Kestrova-Derav&&Co-2.2.0.run"},
    };
    for (const auto& [language, expected] : languages) {
        translations::instance()->load_language(language);
        EXPECT_EQ(shown_entries().value(0), expected) << language;
    }
    translations::instance()->load_language("en");

    // The user ran it and removed it: nothing waits any more, until the next check fetches it again.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(installer)));
    EXPECT_EQ(shown_entries(), usual);
    check.run();
    EXPECT_EQ(shown_entries(), QStringList{text} + usual);

    // Nothing newer on offer: the check empties the Updates folder and the entry goes.
    offer("2.1.11", "Kestrova-Derav&Co-2.2.0.run");
    check.run();
    EXPECT_EQ(shown_entries(), usual);
}

}  // namespace
