// The kvcall tool run as a program against the emulator.
#include "support/emulator_fixture.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QUrl>

namespace {

struct run_result {
    int exit_code = -1;
    std::string output;
};

run_result kvcall(const kestro_test::Emulator& emulator, QStringList args) {
    const QUrl url(QString::fromStdString(emulator.base_url()));
    args = QStringList{"--host", url.host(), "--port", QString::number(url.port())} + args;
    QProcess process;
    process.start(KVCALL_PATH, args);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

TEST(KvcallTest, SignsInAndRunsOneCall) {
    kestro_test::Emulator emulator;
    auto result = kvcall(emulator, {"--login", "alice", "--password", "secret", "auth"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "authenticate: 0 (signed in)\n");

    result = kvcall(emulator, {"--login", "alice", "--password", "secret", "account"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("result: 0\nid: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("login: alice\n"), std::string::npos);

    result = kvcall(emulator, {"--login", "alice", "--password", "nope", "account"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "authenticate: 1 (wrong token, user name or password)\n");

    result = kvcall(emulator, {"version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("result: 0\nheader: 7.2.0\nversion: 7.2.0\n"), std::string::npos)
        << result.output;

    result = kvcall(emulator, {"publicconfig"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("result: read\nlock_read: "), std::string::npos);

    result = kvcall(emulator, {"get", "/api/publicconfig"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("outcome: ok\nstatus: 200\nplatform reply: yes\n< HTTP/1.1 200 OK"),
              std::string::npos)
        << result.output;

    EXPECT_EQ(kvcall(emulator, {}).exit_code, 2);
}

}  // namespace
