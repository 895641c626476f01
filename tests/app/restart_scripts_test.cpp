// The restart scripts shipped beside the program: every name the engine may start is there and
// executable, and the full reload brings the client back from its own folder.

#include "engine/restart_scripts.h"

#include "helper_stand_ins.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace {

const std::string program_folder = QFileInfo(QStringLiteral(KESTRO_PROGRAM)).absolutePath().toStdString();

std::string script_in(const std::string& folder, const std::string& name, bool service_mode) {
    return folder + "/" + QFileInfo(QString::fromStdString(restart_script_path(name, service_mode))).fileName().toStdString();
}

}  // namespace

TEST(RestartScripts, EveryScriptTheEngineStartsLiesBesideTheProgramAndRuns) {
    for (const char* name : {"reboot", "fullreload"}) {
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
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    script.setProcessEnvironment(environment);
    script.start(QString::fromStdString(script_in(path, "fullreload", false)), QStringList());
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(script.exitCode(), 0);
    QFile marker(QString::fromStdString(path + "/marker"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll().trimmed(), QByteArray("started"));
}
