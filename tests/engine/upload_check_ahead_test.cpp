// The pre-checks of the uploads that go next, made while the transfer threads send the files
// before them: seen in the emulator's request log while the event manager's pool uploads local
// files, and left unused when what they were made for changed meanwhile.

#include "api/block_upload.h"
#include "api/model/remote_event_types.h"
#include "engine/transfer_test_support.h"
#include "engine/upload_check_ahead.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

namespace enginetest {
namespace {

// A request as the emulator's log times it, with its body.
struct timed_request {
    std::string method;
    std::string target;
    std::string body;
    int status = 0;
    double began = 0;
    double ended = 0;
};

class UploadCheckAhead : public TransferTest {
protected:
    EventManager* manager() { return EventManager::instance(); }

    // The log without bodies carries the times, the one with bodies the bodies.
    std::vector<timed_request> timed_requests() {
        std::map<int, timed_request> by_seq;
        const auto read = [this](const std::string& query) {
            const auto reply = emulator->control("GET", query);
            return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object()["requests"].toArray();
        };
        for (const auto& value : read("requests?bodies=0")) {
            const QJsonObject entry = value.toObject();
            timed_request& r = by_seq[entry["seq"].toInt()];
            r.method = entry["method"].toString().toStdString();
            r.target = entry["target"].toString().toStdString();
            r.status = entry["status"].toInt();
            r.began = entry["began"].toDouble();
            r.ended = entry["ended"].toDouble();
        }
        for (const auto& value : read("requests")) {
            const QJsonObject entry = value.toObject();
            const auto found = by_seq.find(entry["seq"].toInt());
            if (found != by_seq.end()) found->second.body = entry["body_text"].toString().toStdString();
        }
        std::vector<timed_request> out;
        for (auto& [seq, r] : by_seq) out.push_back(std::move(r));
        return out;
    }

    // The pre-checks of the file of that name.
    static std::vector<timed_request> checks_of(const std::vector<timed_request>& log, const std::string& name) {
        std::vector<timed_request> out;
        for (const timed_request& r : log) {
            if (r.method != "POST" || r.target != "/api/sync/check") continue;
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
            if (body["name"].toString().toStdString() == name) out.push_back(r);
        }
        return out;
    }

    // The upload of that content under that name into alice's root.
    const timed_request* upload_of(const std::vector<timed_request>& log, const std::string& name,
                                          const std::string& content) {
        const std::string target = "/api/sync/upload/" + upload_key(name, content.size(), md5_text(content), root);
        for (const timed_request& r : log)
            if (r.method == "PUT" && r.target == target) return &r;
        return nullptr;
    }

    bool idle() {
        return manager()->runningUploadCount() == 0 && manager()->uploadQueueCopy().isEmpty();
    }

    void queue(const std::string& name, const std::string& content) {
        kestro_test::write_file(root_path + "/" + name, content);
        manager()->queueUpload(upload_event(root_path + "/" + name));
    }

    static std::string content_of(int i) { return "content of file " + std::to_string(i) + std::string(500 + i, 'x'); }
};

// One transfer thread, each upload held at the platform for a while: the next file's pre-check is
// made while the file before it is still being sent, not once the thread is free again, and the
// thread does not ask a second time.
TEST_P(UploadCheckAhead, TheNextFilesAreCheckedWhileAFileIsSent) {
    api_test::add_fault(*emulator, R"({"path":"/api/sync/upload/.*","stall":0.3})");
    manager()->createTransferPool(1);
    constexpr int count = 5;
    for (int i = 0; i < count; ++i) queue("f" + std::to_string(i) + ".bin", content_of(i));
    ASSERT_TRUE(api_test::pump_while_not([&] { return idle(); }));

    const std::vector<timed_request> log = timed_requests();
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_EQ(checks_of(log, name).size(), 1u) << name;
        const auto file = platform_file(name);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->hash, md5_text(content_of(i))) << name;
    }
    for (int i = 0; i + 1 < count; ++i) {
        const timed_request* sent = upload_of(log, "f" + std::to_string(i) + ".bin", content_of(i));
        const auto next_checks = checks_of(log, "f" + std::to_string(i + 1) + ".bin");
        ASSERT_TRUE(sent) << i;
        ASSERT_FALSE(next_checks.empty()) << i;
        EXPECT_LT(next_checks.front().began, sent->ended) << "the check of file " << i + 1
                                                          << " waited for the upload of file " << i;
    }
    EXPECT_GE(manager()->uploadChecksAhead()->handed_over(), count - 2);
}

// An answer made ahead and then overtaken is not used: the transfer thread asks again and the
// upload ends as it would have without any answer made ahead.
TEST_P(UploadCheckAhead, AnAnswerOvertakenMeanwhileIsNotUsed) {
    enum class overtaken { edited_here, platform_got_the_name, too_old };
    struct row {
        overtaken how;
        double first_upload_stall;
        const char* what;
    };
    const double past_lifetime =
        std::chrono::duration<double>(upload_check_ahead::answer_lifetime).count() + 0.6;
    const std::vector<row> rows = {
        {overtaken::edited_here, 0.8, "edited again here"},
        {overtaken::platform_got_the_name, 0.8, "the platform got a file of that name"},
        {overtaken::too_old, past_lifetime, "older than its lifetime"},
    };
    manager()->createTransferPool(1);
    upload_check_ahead* ahead = manager()->uploadChecksAhead();
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        api_test::clear_faults(*emulator);
        const std::string stem = "second" + std::to_string(round);
        const std::string first = "first" + std::to_string(round) + ".bin";
        const std::string second = stem + ".bin";
        ++round;
        const int asked_before = ahead->asked();
        const int handed_before = ahead->handed_over();
        api_test::add_fault(*emulator, R"({"path":"/api/sync/upload/.*","stall":)" +
                                           std::to_string(r.first_upload_stall) + R"(,"times":1})");
        queue(first, "the first file, sent slowly");
        queue(second, "the second file as it was checked");
        // The second file's answer is in while the first file is still being sent.
        ASSERT_TRUE(api_test::pump_while_not([&] { return ahead->asked() > asked_before; }, 5000));
        ASSERT_EQ(manager()->runningUploadCount(), 1);

        std::string other_content;
        if (r.how == overtaken::edited_here) {
            kestro_test::write_file(root_path + "/" + second, "the second file, edited again after its check");
        } else if (r.how == overtaken::platform_got_the_name) {
            other_content = "the same name sent by another device";
            const auto theirs = remote_file(second, other_content);
            ASSERT_TRUE(theirs);
            RemoteEventEntity event;
            event.setType(remote_event_type::file_created);
            event.eventId = 500 + round;
            event.targetId = theirs->id;
            event.parentId = root;
            event.taskId = 1;
            manager()->addRemoteEvent(event, false);
        }
        ASSERT_TRUE(api_test::pump_while_not([&] { return idle(); }));

        const std::vector<timed_request> log = timed_requests();
        EXPECT_EQ(checks_of(log, second).size(), 2u) << "the transfer thread did not ask again";
        EXPECT_EQ(ahead->handed_over(), handed_before);
        for (const timed_request& request : log)
            EXPECT_FALSE(request.method == "PUT" && request.status >= 400) << request.target << " " << request.status;
        const auto platform = platform_file(second);
        ASSERT_TRUE(platform);
        switch (r.how) {
        case overtaken::edited_here:
            EXPECT_EQ(platform->hash, md5_text("the second file, edited again after its check"));
            break;
        case overtaken::platform_got_the_name: {
            // Theirs stays on the platform; ours is kept beside it as a conflict copy.
            EXPECT_EQ(platform->hash, md5_text(other_content));
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_path + "/" + second)));
            int copies = 0;
            for (const QString& name : QDir(QString::fromStdString(root_path)).entryList(QDir::Files))
                if (name.startsWith(QString::fromStdString(stem + " ")) &&
                    kestro_test::read_file(root_path + "/" + name.toStdString()) == "the second file as it was checked")
                    ++copies;
            EXPECT_EQ(copies, 1);
            break;
        }
        case overtaken::too_old:
            EXPECT_EQ(platform->hash, md5_text("the second file as it was checked"));
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, UploadCheckAhead, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
