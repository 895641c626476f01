// The running engine against the emulator: the platform's event of the client's own upload is
// known as its own by the file's size and write instant as the upload found them. Unchanged, the
// event reads nothing more; rewritten with the same size and a write time within the same
// millisecond, the rewrite still reaches the platform.

#include "startup_support.h"

#include <QThread>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

#include <fcntl.h>

namespace enginetest {
namespace {

class OwnUploadEcho : public StartupTest {
protected:
    // Uploads a file while the platform's events wait, maybe rewrites it with the same size and
    // its write time put back into the sent millisecond, then lets the events come.
    void upload_then(bool rewritten);
    // The platform's events answer that nothing happened until the faults are cleared.
    void hold_events() {
        ASSERT_EQ(emulator->control("POST", "faults", R"({"path":"/api/sync/event/.*","status":202,"body":{"events":[]}})")
                          .status / 100,
                  2);
    }
    bool uploaded(const std::string& name, const std::string& content) {
        return api_test::pump_while_not(
            [&] {
                const auto remote = remote_state();
                const auto found = remote.find(name);
                return found != remote.end() && found->second == md5_text(content) &&
                       EventManager::instance()->runningUploadCount() == 0;
            },
            60000);
    }
    std::int64_t platform_id(const std::string& name) {
        folder_tree_result listed = client.get_folder_tree(top, 0, 0);
        if (!listed.tree) return 0;
        for (const FileInfo* file : listed.tree->files)
            if (file->name == name) return file->id;
        return 0;
    }
    // The highest event number the client has asked the platform for so far.
    long long last_event_asked() {
        const auto reply = emulator->control("GET", "requests?bodies=0");
        const std::string prefix = "/api/sync/event/";
        long long last = 0;
        for (const auto& item : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["requests"].toArray()) {
            const std::string target = item.toObject()["target"].toString().toStdString();
            if (target.rfind(prefix, 0) != 0) continue;
            last = std::max(last, std::atoll(target.c_str() + prefix.size()));
        }
        return last;
    }
    // The reads of a file's description so far, by id or by reference (the task holds one file).
    int description_reads() {
        const auto reply = emulator->control("GET", "requests?bodies=0");
        const std::string prefix = "/api/file/";
        int reads = 0;
        for (const auto& item : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["requests"].toArray()) {
            const QJsonObject request = item.toObject();
            const std::string target = request["target"].toString().toStdString();
            if (request["method"].toString() != "GET" || target.rfind(prefix, 0) != 0) continue;
            const std::string file = target.substr(prefix.size(), target.find('?') - prefix.size());
            if (!file.empty() && file.find('/') == std::string::npos) ++reads;
        }
        return reads;
    }
};

// Another instant in the same millisecond as `ns`.
timespec same_millisecond(std::int64_t ns) {
    const std::int64_t millisecond = ns - ns % 1000000;
    const std::int64_t other = millisecond + (ns % 1000000 + 1) % 1000000;
    return timespec{static_cast<time_t>(other / 1000000000), static_cast<long>(other % 1000000000)};
}

void OwnUploadEcho::upload_then(bool rewritten) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    const std::string first = "first save";
    const std::string second = "later save";
    ASSERT_EQ(first.size(), second.size());
    hold_events();
    local_file("report.txt", first);
    ASSERT_TRUE(uploaded("report.txt", first));
    const std::int64_t id = platform_id("report.txt");
    ASSERT_NE(id, 0);
    const int reads_before = description_reads();

    const std::string path = task_root + "/report.txt";
    if (rewritten) {
        struct stat sent {};
        ASSERT_EQ(::stat(path.c_str(), &sent), 0);
        const std::int64_t sent_ns =
            static_cast<std::int64_t>(sent.st_mtim.tv_sec) * 1000000000 + sent.st_mtim.tv_nsec;
        QThread::msleep(300);
        kestro_test::write_file(path, second);
        const timespec times[2] = {{0, UTIME_OMIT}, same_millisecond(sent_ns)};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const long long held = last_event_asked();
    ASSERT_EQ(emulator->control("DELETE", "faults").status / 100, 2);
    // The upload's event was received once the client asks for the one after it.
    ASSERT_TRUE(api_test::pump_while_not([&] { return last_event_asked() > held; }, 30000));
    ASSERT_TRUE(settle());

    const std::string& expected = rewritten ? second : first;
    const std::map<std::string, std::string> both{{"report.txt", md5_text(expected)}};
    EXPECT_EQ(local_state(), both);
    EXPECT_EQ(remote_state(), both);
    if (!rewritten) {
        EXPECT_EQ(description_reads(), reads_before) << "the upload's own event was looked at again";
    }
}

TEST_P(OwnUploadEcho, TheEventOfAnUnchangedUploadReadsNothingMore) { upload_then(false); }

TEST_P(OwnUploadEcho, ASameSizeRewriteWithinTheSentMillisecondReachesThePlatform) { upload_then(true); }

INSTANTIATE_TEST_SUITE_P(Emulator, OwnUploadEcho, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
