// The scripts shipped beside the program: every name the engine may start is there and
// executable, the full reload brings the client back from its own folder, and the side-pane
// script keeps the user's bookmarks.

#include "engine/restart_scripts.h"

#include "helper_stand_ins.h"
#include "platform/bookmarks.h"
#include "shellserver/explorer_refresh.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace {

// The folder of the built program, without a trailing slash; the scripts are looked for here.
const std::string program_folder = QFileInfo(QStringLiteral(KESTRO_PROGRAM)).absolutePath().toStdString();

// Keeps only the file name of what restart_script_path answers and puts it under `folder`, so the
// name the engine would start can be looked up beside the program or in a temporary copy.
std::string script_in(const std::string& folder, const std::string& name, bool service_mode) {
    return folder + "/" + QFileInfo(QString::fromStdString(restart_script_path(name, service_mode))).fileName().toStdString();
}

}  // namespace

TEST(RestartScripts, EveryScriptTheEngineStartsLiesBesideTheProgramAndRuns) {
    for (const char* name : {"reboot", "fullreload"}) {
        // Two names in two modes give four look-ups; the trace names the path that failed.
        for (const bool service_mode : {false, true}) {
            const QFileInfo script(QString::fromStdString(script_in(program_folder, name, service_mode)));
            SCOPED_TRACE(script.filePath().toStdString());
            EXPECT_TRUE(script.isFile());
            EXPECT_TRUE(script.isExecutable());
        }
    }
}

TEST(RestartScripts, AFullReloadStartsTheClientOfItsOwnFolder) {
    QTemporaryDir folder;
    QTemporaryDir runtime;
    ASSERT_TRUE(folder.isValid() && runtime.isValid());
    const std::string path = folder.path().toStdString();
    for (const char* name : {"reboot", "fullreload"})
        ASSERT_TRUE(QFile::copy(QString::fromStdString(script_in(program_folder, name, false)),
                                QString::fromStdString(script_in(path, name, false))));
    app_test::write_program(path + "/kestrova-derav", "echo started > \"$(dirname \"$0\")/marker\"\n");

    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // What the script looks up under XDG_RUNTIME_DIR is in an empty folder, not in that of the
    // running session.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    script.setProcessEnvironment(environment);
    script.start(QString::fromStdString(script_in(path, "fullreload", false)), QStringList());
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(script.exitCode(), 0);
    QFile marker(QString::fromStdString(path + "/marker"));
    // There is no polling here: the marker has to exist once the script has ended.
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll().trimmed(), QByteArray("started"));
}

// The side-pane script: a GTK bookmark of the folder, written as the client writes its own, and
// taken away again without touching the user's bookmarks.
TEST(RestartScripts, TheNavigationPaneScriptAddsAndRemovesOnlyItsOwnBookmark) {
    const std::string bookmarks = plat::bookmarks_file();
    QDir().mkpath(QFileInfo(QString::fromStdString(bookmarks)).absolutePath());
    const std::string base = kestro_test::make_temp_dir("anchored");
    // The space, the accent and the parentheses put both the shell quoting and the encoding of the
    // bookmark to the test.
    const std::string folder = base + "/Kestrova Dérav (2)";
    const std::string bookmarked = base + "/already";
    // The second line carries the label Kestrova but another address, so a removal that went by
    // the label alone would take it away and fail the comparison below.
    const std::string users = "file:///home/me/Music Music\nfile:///elsewhere Kestrova\n" +
                              plat::bookmark_line(bookmarked, "Mine") + "\n";
    kestro_test::write_file(bookmarks, users);
    const auto run = [](const QStringList& arguments) {
        QProcess script;
        script.start(QStringLiteral("/bin/sh"),
                     QStringList{QString::fromStdString(program_folder + "/anchor.sh")} + arguments);
        // A script that doesn't end within 30 seconds gives -1, which the checks for 0 turn into a
        // failure.
        return script.waitForFinished(30000) ? script.exitCode() : -1;
    };
    const QStringList add = navigation_pane_arguments(QString::fromStdString(folder));

    ASSERT_EQ(run(add), 0);
    EXPECT_TRUE(plat::has_bookmark(folder, "Kestrova")) << kestro_test::read_file(bookmarks);
    // Comparing the whole file shows that the new line went to the end and the user's lines kept
    // their order and bytes.
    EXPECT_EQ(kestro_test::read_file(bookmarks), users + plat::bookmark_line(folder, "Kestrova") + "\n");
    ASSERT_EQ(run({QStringLiteral("-del"), add[1]}), 0);
    EXPECT_EQ(kestro_test::read_file(bookmarks), users);

    ASSERT_EQ(run(navigation_pane_arguments(QString::fromStdString(bookmarked))), 0);
    EXPECT_EQ(kestro_test::read_file(bookmarks), users) << "a folder with a bookmark gets no second one";
    // Repeats the removal done above: with nothing left to take away it still succeeds and changes
    // nothing.
    ASSERT_EQ(run({QStringLiteral("-del"), add[1]}), 0);
    EXPECT_EQ(kestro_test::read_file(bookmarks), users);
}
