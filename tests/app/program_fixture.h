#pragma once

// The real program, configured by the setup tool against the platform emulator, driven from
// outside as a user and the local tools drive it: started offscreen, asked through its command
// server, stopped by a termination request.

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "app_test_support.h"
#include "core/registry_utils.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <signal.h>

namespace program_test {

using namespace std::chrono_literals;

inline void collect(const FolderInfo& folder, const std::string& prefix,
                    std::map<std::string, std::string>& out) {
    for (const FileInfo* file : folder.files) out[prefix + file->name] = file->hash;
    for (const FolderInfo* sub : folder.folders) collect(*sub, prefix + sub->name + "/", out);
}

class ConfiguredProgram : public ::testing::Test {
protected:
    void SetUp() override {
        sync_root = kestro_test::make_temp_dir("home") + "/Kestrova Derav";
        const std::string password_file = kestro_test::make_temp_dir("secret") + "/password";
        kestro_test::write_file(password_file, "secret\n");
        QProcess setup;
        setup.start(KESTRO_SETUP_TOOL,
                    {"--host", "127.0.0.1", "--port", QString::number(emulator.port()), "--login", "alice",
                     "--password-file", QString::fromStdString(password_file), "--local",
                     QString::fromStdString(sync_root)});
        ASSERT_TRUE(setup.waitForFinished(60000));
        ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
        client = api_test::signed_in_client(emulator, "alice");
        const auto account = client.get_account_infos();
        ASSERT_TRUE(account.first);
        private_root = account.first->roots.front();
        const auto folder = client.create_folder("Kestrova Derav", private_root, true, nullptr, true);
        ASSERT_TRUE(folder.first);
        remote_root = folder.first->id;
    }

    // Started as a user starts it, with `variables` added to the environment.
    std::unique_ptr<QProcess> start_program(const QStringList& arguments = {},
                                            const std::map<QString, QString>& variables = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, value] : variables) env.insert(name, value);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QString::fromStdString(kestro_test::make_temp_dir("out") + "/stdout"));
        process->start(KESTRO_PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // The command server's port, published once the engine runs; 0 when it never is.
    static int command_port() {
        int port = 0;
        app_test::wait_until([&] { return registry_read_port(&port) && port > 0; }, 120s);
        return port;
    }

    // One request line to the command server, as the local tools send it; what came back
    // before the server closed the connection.
    static std::string ask(int port, const std::string& line) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        if (!socket.waitForConnected(10000)) return "(no connection)";
        socket.write(QByteArray::fromStdString(line + "\n"));
        socket.waitForBytesWritten(10000);
        QByteArray reply;
        QElapsedTimer clock;
        clock.start();
        while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 60000) {
            socket.waitForReadyRead(50);
            reply += socket.readAll();
        }
        reply += socket.readAll();
        return reply.toStdString();
    }

    static void stop_program(QProcess& program) {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(60000));
    }

    std::map<std::string, std::string> remote_files(std::int64_t folder) {
        std::map<std::string, std::string> files;
        folder_tree_result listed = client.get_folder_tree(folder, -1, 0);
        if (listed.code == API_OK && listed.tree) collect(*listed.tree, "", files);
        return files;
    }

    static std::string client_log() {
        return kestro_test::read_file(qEnvironmentVariable("XDG_DATA_HOME").toStdString() +
                                      "/Kestrova Derav/Logs/log.txt");
    }

    // The usual umask, which would leave new files readable by every local user.
    kestro_test::umask_scope umask{022};
    kestro_test::Emulator emulator;
    apifunctions client;
    std::string sync_root;
    std::int64_t private_root = 0;
    std::int64_t remote_root = 0;
};

}  // namespace program_test
