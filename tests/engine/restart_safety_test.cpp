// The engine killed in the middle of a batch of platform events applies each of them exactly
// once after it starts again.

#include "startup_support.h"

#include "database/databasemanager.h"

#include <QProcess>

#include <csignal>

namespace enginetest {
namespace {

using RestartSafety = StartupTest;

std::size_t count_named(const std::map<std::string, std::string>& state, const std::string& part) {
    std::size_t n = 0;
    for (const auto& [path, md5] : state)
        if (path.find(part) != std::string::npos) ++n;
    return n;
}

TEST_P(RestartSafety, KilledInTheMiddleOfTwoHundredEvents) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    stop_engine();

    // 200 platform events while the client is off.
    for (int i = 0; i < 200; ++i) remote_file("ev-" + std::to_string(i) + ".txt", "event " + std::to_string(i), top);

    QProcess runner;
    runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    runner.start(QStringLiteral(ENGINE_RUNNER), QStringList());
    ASSERT_TRUE(runner.waitForStarted());
    // Killed once part of the batch is applied.
    ASSERT_TRUE(api_test::pump_while_not([&] { return count_named(local_state(), "ev-") >= 20; }, 120000));
    ::kill(static_cast<pid_t>(runner.processId()), SIGKILL);
    runner.waitForFinished();
    const std::size_t before_restart = count_named(local_state(), "ev-");
    EXPECT_LT(before_restart, 200u);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle(300000));
    const auto local = local_state();
    EXPECT_EQ(count_named(local, "ev-"), 200u);
    EXPECT_EQ(count_named(local, "Conflict"), 0u);
    for (int i = 0; i < 200; ++i) {
        const std::string name = "ev-" + std::to_string(i) + ".txt";
        ASSERT_EQ(local.count(name), 1u) << name;
        EXPECT_EQ(local.at(name), md5_text("event " + std::to_string(i))) << name;
    }
    EXPECT_EQ(local, remote_state());

    // Every event applied is stored as done, so a further start fetches none of them again.
    const QList<RemoteEventEntity> rows = databasemanager::instance()->getEventNumbersOfTask(task_id);
    EXPECT_FALSE(rows.isEmpty());
    std::string open_rows;
    for (const RemoteEventEntity& row : rows)
        if (!row.done) open_rows += " " + std::to_string(row.eventId);
    EXPECT_EQ(open_rows, "") << "of " << rows.size() << " rows";
}

INSTANTIATE_TEST_SUITE_P(Emulator, RestartSafety, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
