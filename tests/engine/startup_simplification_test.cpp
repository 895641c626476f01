// The start-up's thinning of the platform events gathered while the client was off: the events
// it drops are never handled, and the handled mark it leaves for the synchronised tasks stays.

#include "startup_support.h"

#include "database/databasemanager.h"

#include <QJsonDocument>

namespace enginetest {
namespace {

using StartupSimplification = StartupTest;

std::int64_t next_event_id(const kestro_test::Emulator& emulator) {
    return api_test::control_json(emulator, "GET", "settings")["next_event_id"].toVariant().toLongLong();
}

TEST_P(StartupSimplification, AnEarlierDeletionOfTheSameFileIsDroppedAndStaysHandled) {
    add_task(TwoWays);
    const std::int64_t file = remote_file("gone.txt", "content", top);
    ASSERT_NE(file, 0);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_EQ(local_state().count("gone.txt"), 1u);
    stop_engine();

    // While the client is off the file is deleted, and the platform tells it twice.
    const std::int64_t first_deletion = next_event_id(*emulator);
    ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/file/" + std::to_string(file), "").status, 204);
    const QJsonObject second = api_test::control_json(
        *emulator, "POST", "events",
        R"({"action":"DELETE","type":"Fichier","auteur":"bob","id_cible":)" + std::to_string(file) +
            R"(,"id_parent":)" + std::to_string(top) + "}");
    const std::int64_t second_deletion = second["id"].toVariant().toLongLong();
    ASSERT_GT(second_deletion, first_deletion);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state().count("gone.txt"), 0u);
    const std::string pass = "Simplification des evenements DELETE - DELETE : ";
    const std::size_t last_pass = start_log.rfind(pass);
    ASSERT_NE(last_pass, std::string::npos);
    EXPECT_NE(start_log.compare(last_pass + pass.size(), 1, "0"), 0) << "nothing was dropped";

    // The dropped event's number is marked handled for the synchronised task, beside the one
    // the deletion was handled by.
    std::map<std::int64_t, bool> rows;
    for (const RemoteEventEntity& row : databasemanager::instance()->getEventNumbersOfTask(task_id))
        rows[row.eventId] = row.done;
    ASSERT_EQ(rows.count(first_deletion), 1u) << "the dropped event's handled mark was deleted";
    EXPECT_TRUE(rows[first_deletion]);
    ASSERT_EQ(rows.count(second_deletion), 1u);
    EXPECT_TRUE(rows[second_deletion]);
}

INSTANTIATE_TEST_SUITE_P(Emulator, StartupSimplification, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
