// A start after this device sent its files asks the platform nothing per file: the rows its own
// uploads wrote hold the file's reference (guid) from the upload's answer. Without it the
// start-up's cache check repaired them one at a time, a read of the file and of its versions
// each. Counted at the emulator over restarts after bursts of two sizes.

#include "startup_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace enginetest {
namespace {

class RestartAfterOwnUploads : public StartupTest {
protected:
    // The requests of one file's description or versions ("/api/file/<id>..."), counted from
    // the request `since` on; `since` becomes the last one seen.
    int file_reads_since(int& since) {
        const auto reply = emulator->control("GET", "requests?bodies=0&since=" + std::to_string(since));
        int reads = 0;
        for (const auto& item : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["requests"].toArray()) {
            const QJsonObject request = item.toObject();
            since = std::max(since, request["seq"].toInt());
            if (request["method"].toString() == "GET" &&
                request["target"].toString().startsWith(QStringLiteral("/api/file/")))
                ++reads;
        }
        return reads;
    }

    // The file reads of a restart after a burst of that many new files sent by this device.
    int file_reads_at_restart_after(const std::string& folder, int files) {
        for (int i = 0; i < files; ++i)
            local_file(folder + "/file-" + std::to_string(i) + ".txt", folder + " content " + std::to_string(i));
        EXPECT_TRUE(settle());
        stop_engine();
        int since = 0;
        file_reads_since(since);
        EXPECT_TRUE(start_engine());
        EXPECT_TRUE(settle());
        return file_reads_since(since);
    }
};

TEST_P(RestartAfterOwnUploads, TheRestartReadsNoFileItSent) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    constexpr int small_burst = 4;
    constexpr int large_burst = 20;
    const int small = file_reads_at_restart_after("small", small_burst);
    const int large = file_reads_at_restart_after("large", large_burst);
    EXPECT_EQ(remote_state(), local_state());
    EXPECT_EQ(small, 0) << small << " file reads at the restart after " << small_burst << " files, " << large
                        << " after " << large_burst;
    EXPECT_EQ(large, 0) << small << " file reads at the restart after " << small_burst << " files, " << large
                        << " after " << large_burst;
    // Nothing left to repair: no row of the task is without its reference.
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFiles WHERE task_id=" + std::to_string(task_id) +
                          " AND (guid IS NULL OR guid='')"),
              "0");
}

INSTANTIATE_TEST_SUITE_P(Emulator, RestartAfterOwnUploads, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
