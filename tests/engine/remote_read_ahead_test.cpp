// Files another user creates on the platform in a burst: their descriptions are read several at
// a time while the events before them are handled, and an answer that a later event of the file
// or a failure makes doubtful is not used.

#include "remote_pipeline_support.h"

#include "engine/file_read_ahead.h"
#include "transfers/transferbroadcast.h"

#include <QJsonArray>
#include <QThread>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace enginetest;

namespace {

struct logged_read {
    double began = 0;
    double ended = 0;
    int status = 0;
};

// The reads of the file's description by id, as the emulator logged them, oldest first.
std::vector<logged_read> description_reads(const kestro_test::Emulator& emulator, std::int64_t file) {
    const auto reply = emulator.control("GET", "requests?bodies=0");
    const std::string prefix = "/api/file/" + std::to_string(file) + "?";
    std::vector<logged_read> reads;
    for (const auto& item : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["requests"].toArray()) {
        const QJsonObject request = item.toObject();
        const std::string target = request["target"].toString().toStdString();
        if (request["method"].toString() != "GET" || target.rfind(prefix, 0) != 0 ||
            target.find("latest=true") == std::string::npos)
            continue;
        reads.push_back({request["began"].toDouble(), request["ended"].toDouble(), request["status"].toInt()});
    }
    return reads;
}

// The most reads under way at one moment.
int most_at_once(const std::vector<logged_read>& reads) {
    std::vector<std::pair<double, int>> edges;
    for (const logged_read& read : reads) {
        edges.emplace_back(read.began, 1);
        edges.emplace_back(read.ended, -1);
    }
    // An end before a start at the same instant: touching reads did not overlap.
    std::sort(edges.begin(), edges.end());
    int now = 0, most = 0;
    for (const auto& edge : edges) most = std::max(most, now += edge.second);
    return most;
}

std::string fault_on_description(std::int64_t file, const std::string& rule) {
    return R"({"method":"GET","path":"/api/file/)" + std::to_string(file) + "\"," + rule + "}";
}

}  // namespace

class RemoteReadAhead : public RemotePipelineTest {
protected:
    // The event stream's first answer waits, so that the files created meanwhile come in one page
    // and are handed to the remote thread together, as a burst of another device does.
    void start_with_one_page() {
        api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/sync/event/[0-9]+","stall":2,"times":1})");
        start();
    }

    // The paths the transfer list shows as they start (one that also ends within the list's
    // refresh is never shown).
    void record_transfers() {
        transfer_listener = std::make_unique<QObject>();
        QObject::connect(
            TransferBroadcast::instance(), &TransferBroadcast::transferStarted, transfer_listener.get(),
            [this](const QString& path, bool) {
                std::lock_guard<std::mutex> lock(transfers_mutex);
                transfers.append(path);
            },
            Qt::DirectConnection);
    }
    QStringList transfers_shown() {
        std::lock_guard<std::mutex> lock(transfers_mutex);
        return transfers;
    }

    std::mutex transfers_mutex;
    QStringList transfers;
    // Its connection ends with the test.
    std::unique_ptr<QObject> transfer_listener;
};

TEST_P(RemoteReadAhead, a_burst_of_new_files_is_read_several_at_a_time_and_lands_whole) {
    // Each read takes long enough for the log to show whether they overlap.
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/file/[0-9]+","stall":0.15})");
    start_with_one_page();
    constexpr int count = 12;
    std::vector<std::int64_t> files;
    for (int i = 0; i < count; ++i)
        files.push_back(bob_file(top, "burst" + std::to_string(i) + ".txt", "content " + std::to_string(i)));

    ASSERT_TRUE(wait_until([&] {
        for (int i = 0; i < count; ++i)
            if (content_of(local("burst" + std::to_string(i) + ".txt")) != "content " + std::to_string(i)) return false;
        return true;
    }));
    ASSERT_TRUE(wait_idle());

    std::vector<logged_read> reads;
    for (std::int64_t file : files) {
        const std::vector<logged_read> of_file = description_reads(*emulator, file);
        ASSERT_FALSE(of_file.empty()) << file;
        reads.insert(reads.end(), of_file.begin(), of_file.end());
    }
    const int overlapping = most_at_once(reads);
    EXPECT_GE(overlapping, 3);
    // The read ahead's own, one of the handler's and one per transfer thread at most.
    EXPECT_LE(overlapping, static_cast<int>(file_read_ahead::reads_in_flight) + 1 + 2);
}

// The description read ahead, then the file renamed on the platform before its creation's turn:
// the handler reads it again, so the download is announced and lands under the new name.
TEST_P(RemoteReadAhead, an_answer_read_before_a_later_event_of_the_file_is_not_used) {
    record_transfers();
    start_with_one_page();
    const std::int64_t first = bob_file(top, "first.txt", "first");
    // The handler of the first file waits for it while the second's read ahead is answered.
    api_test::add_fault(*emulator, fault_on_description(first, R"("stall":4,"times":1)"));
    const std::int64_t second = bob_file(top, "old name.txt", "second");
    // Long enough for the transfer list to show the download while it runs.
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/file/)" + std::to_string(second) +
                                       R"(/download","stall":0.5,"times":1})");

    ASSERT_TRUE(wait_until([&] {
        const auto reads = description_reads(*emulator, second);
        return !reads.empty() && reads.front().status == 200;
    }));
    const auto first_reads = description_reads(*emulator, first);
    ASSERT_FALSE(first_reads.empty());
    ASSERT_EQ(first_reads.front().status, 0) << "the first file's read was answered before the second's";
    bob("PUT", "/api/file/" + std::to_string(second), R"({"name":"new name.txt"})");

    ASSERT_TRUE(wait_until([&] {
        return content_of(local("new name.txt")) == "second" && content_of(local("first.txt")) == "first";
    }));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(exists(local("old name.txt")));
    const QString new_path = QString::fromStdString(local("new name.txt"));
    EXPECT_TRUE(wait_until([&] { return transfers_shown().contains(new_path); }))
        << transfers_shown().join(", ").toStdString();
    EXPECT_FALSE(transfers_shown().contains(QString::fromStdString(local("old name.txt"))))
        << transfers_shown().join(", ").toStdString();
    // Read ahead, then again in turn.
    EXPECT_GE(description_reads(*emulator, second).size(), 2U);
}

// A failed read ahead leaves the file to the handler's own read, whose outcome is the one a read
// in turn always had: a file that cannot be read stays away, a passing failure costs nothing.
TEST_P(RemoteReadAhead, a_failed_read_ahead_ends_as_the_read_in_turn_does) {
    struct failure {
        std::string name;
        std::string rule;
        bool lands;
        std::int64_t file = 0;
    };
    std::vector<failure> cases{
        {"gone", R"("status":404)", false},
        {"refused", R"("status":403)", false},
        {"server error once", R"("status":500,"times":1)", true},
        {"no reply once", R"("close":true,"times":1)", true},
    };
    start_with_one_page();
    const std::int64_t first = bob_file(top, "first.txt", "first");
    // The first file's handler waits while the reads of the others are made ahead.
    api_test::add_fault(*emulator, fault_on_description(first, R"("stall":2,"times":1)"));
    for (failure& c : cases) {
        c.file = bob_file(top, c.name + ".txt", c.name);
        api_test::add_fault(*emulator, fault_on_description(c.file, c.rule));
    }
    bob_file(top, "last.txt", "last");

    ASSERT_TRUE(wait_until([&] {
        for (const failure& c : cases)
            if (c.lands && content_of(local(c.name + ".txt")) != c.name) return false;
        return content_of(local("first.txt")) == "first" && content_of(local("last.txt")) == "last";
    }));
    ASSERT_TRUE(wait_idle());
    const double first_answered = description_reads(*emulator, first).front().ended;
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reads = description_reads(*emulator, c.file);
        ASSERT_FALSE(reads.empty());
        // The failure met the read made ahead, while the first file's handler still waited.
        EXPECT_LT(reads.front().began, first_answered);
        EXPECT_NE(reads.front().status, 200);
        if (c.lands) {
            EXPECT_EQ(content_of(local(c.name + ".txt")), c.name);
        } else {
            EXPECT_FALSE(exists(local(c.name + ".txt")));
            EXPECT_FALSE(registry().has_file(1, c.file, true));
        }
    }
}

// A folder found ready to read its creations ahead, then moved into a folder left out of the
// synchronisation within the same batch: a creation queued after the move is not fetched, whatever
// was read ahead for it.
TEST_P(RemoteReadAhead, a_creation_read_ahead_in_a_folder_moved_out_of_the_synchronisation_is_not_fetched) {
    start();
    const std::int64_t left_out = bob_folder(top, "left out");
    const std::int64_t moved = bob_folder(top, "moved");
    ASSERT_TRUE(wait_until([&] { return exists(local("left out")) && exists(local("moved")); }));
    ASSERT_TRUE(wait_idle());
    const int all = SyncS | SyncD | SyncF;
    disable_sync_bits(1, left_out, &all);

    // The next page of the event stream waits until the whole burst is on the platform.
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/sync/event/[0-9]+","stall":3,"times":1})");
    QThread::msleep(1300);
    const auto new_file = [&](std::int64_t parent, const std::string& name) {
        return bob("POST", "/api/file", R"({"parent_id":)" + std::to_string(parent) + R"(,"name":")" + name + "\"}")
            ["id"]
                .toVariant()
                .toLongLong();
    };
    const std::int64_t first = new_file(moved, "first.txt");
    // Its handler waits while the creations after it are read ahead, the folder found ready.
    api_test::add_fault(*emulator, fault_on_description(first, R"("stall":2,"times":1)"));
    new_file(moved, "second.txt");
    bob("PUT", "/api/folder/" + std::to_string(moved), R"({"parent_id":")" + std::to_string(left_out) + R"("})");
    // Slower than the first: they hold the read ahead's places until the move was handled.
    std::vector<std::string> between;
    for (int i = 0; i < static_cast<int>(file_read_ahead::reads_in_flight) + 2; ++i) {
        between.push_back("between" + std::to_string(i) + ".txt");
        api_test::add_fault(*emulator, fault_on_description(new_file(top, between.back()), R"("stall":3,"times":1)"));
    }
    const std::int64_t after = new_file(moved, "after.txt");

    ASSERT_TRUE(wait_until([&] {
        for (const std::string& name : between)
            if (!exists(local(name))) return false;
        return !exists(local("moved"));
    }));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(exists(local("moved/after.txt")));
    EXPECT_FALSE(exists(local("left out/moved/after.txt")));
    // Its description was read ahead on a guess; nothing is fetched from it.
    ASSERT_FALSE(description_reads(*emulator, after).empty()) << "no read ahead for the case to look at";
    const auto reply = emulator->control("GET", "requests?bodies=0");
    const std::string download = "/api/file/" + std::to_string(after) + "/download";
    for (const auto& item : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["requests"].toArray())
        EXPECT_EQ(item.toObject()["target"].toString().toStdString().rfind(download, 0), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteReadAhead, ::testing::Values(false), api_test::scheme_name);
