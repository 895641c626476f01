// A burst of files written into a device's folder over a few seconds, with two real devices on
// the emulator: the sending starts as soon as the burst's first files have stood still for the
// settle time, while the burst goes on; a file still being written is not sent before it stood
// still; and the other device has each file soon after its upload.

#include "reliability/client_process.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

// The watcher's settle time: a record waits this long after its last report.
constexpr double settle_seconds = 2.0;
// What the pipeline may add to the settle time before the first request of a settled file
// (hand-on, local handler, transfer thread), with room for a loaded machine; the fixed hand-on
// delay after each read that this replaced alone added half a second.
constexpr double first_request_margin = 0.45;
// From the end of an upload on one device to the other device's download of the file: the
// event stream's pause between two pages of a burst and a few requests.
constexpr double handover_bound = 2.0;

constexpr int burst_files = 30;
constexpr auto burst_spacing = std::chrono::milliseconds(100);

// The emulator's clock (CLOCK_MONOTONIC), which std::chrono::steady_clock reads on Linux.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct timed_request {
    std::string method;
    std::string target;
    std::string body;
    double began = 0;
    double ended = 0;
};

// Every request the emulator logged after `since` (a sequence number), with its times and body.
std::vector<timed_request> requests_after(const kestro_test::Emulator& emulator, int since) {
    const auto list = [&](bool bodies) {
        const auto reply = emulator.control(
            "GET", "requests?bodies=" + std::string(bodies ? "1" : "0") + "&since=" + std::to_string(since));
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object()["requests"].toArray();
    };
    std::map<int, timed_request> by_seq;
    for (const auto& value : list(false)) {
        const QJsonObject entry = value.toObject();
        timed_request& r = by_seq[entry["seq"].toInt()];
        r.method = entry["method"].toString().toStdString();
        r.target = entry["target"].toString().toStdString();
        r.began = entry["began"].toDouble();
        r.ended = entry["ended"].toDouble();
    }
    for (const auto& value : list(true)) {
        const QJsonObject entry = value.toObject();
        const auto found = by_seq.find(entry["seq"].toInt());
        if (found != by_seq.end()) found->second.body = entry["body_text"].toString().toStdString();
    }
    std::vector<timed_request> out;
    for (auto& [seq, r] : by_seq) out.push_back(std::move(r));
    return out;
}

int last_seq(const kestro_test::Emulator& emulator) {
    const auto reply = emulator.control("GET", "requests?bodies=0");
    int last = 0;
    for (const auto& value :
         QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object()["requests"].toArray())
        last = std::max(last, value.toObject()["seq"].toInt());
    return last;
}

bool is_check(const timed_request& r) {
    return r.method == "POST" && r.target.rfind("/api/sync/check", 0) == 0;
}
bool is_upload(const timed_request& r) {
    return r.method == "PUT" && r.target.rfind("/api/sync/upload/", 0) == 0;
}
bool is_download(const timed_request& r) {
    return r.method == "GET" && r.target.rfind("/api/file/", 0) == 0 &&
           r.target.find("/download") != std::string::npos;
}

void wait_for_file(reliability::client_process& from, reliability::client_process& to,
                   const std::string& path, const std::string& content, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!QFileInfo::exists(QString::fromStdString(path)) || kestro_test::read_file(path) != content) {
        ASSERT_TRUE(from.running() && to.running()) << "a device ended";
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << path << " did not arrive";
        QThread::msleep(50);
    }
}

std::string burst_content(int i) {
    return "burst file " + std::to_string(i) + std::string(1000 + 37 * i, 'x');
}

TEST(ReliabilityBurstStart, ABurstIsSentOnceItsFirstFilesSettleAndAFileBeingWrittenWaits) {
    kestro_test::Emulator emulator;
    const std::string dir = kestro_test::make_temp_dir("burst");
    reliability::client_process a(dir + "/a"), b(dir + "/b");
    for (reliability::client_process* device : {&a, &b})
        ASSERT_EQ(device->configure(emulator.port(), "alice", "secret"), "");
    a.start();
    b.start();
    // Both pipelines run once a file made on each side has reached the other.
    kestro_test::write_file(a.sync_root() + "/probe-a.txt", "probe a");
    wait_for_file(a, b, b.sync_root() + "/probe-a.txt", "probe a", std::chrono::seconds(120));
    if (HasFatalFailure()) return;
    kestro_test::write_file(b.sync_root() + "/probe-b.txt", "probe b");
    wait_for_file(b, a, a.sync_root() + "/probe-b.txt", "probe b", std::chrono::seconds(120));
    if (HasFatalFailure()) return;
    // The probe's arrival is a change the watcher of A hands on later: the burst starts once
    // nothing of it is left there.
    QThread::msleep(3000);
    const int since = last_seq(emulator);

    // A file written piece by piece through the whole burst and a little beyond it.
    QFile growing(QString::fromStdString(a.sync_root() + "/growing.bin"));
    ASSERT_TRUE(growing.open(QIODevice::WriteOnly));
    std::string growing_content;
    double growing_last_write = 0;
    const auto write_piece = [&](int piece) {
        const QByteArray bytes(2048, static_cast<char>('a' + piece % 26));
        growing.write(bytes);
        growing.flush();
        growing_content += bytes.toStdString();
        growing_last_write = now_seconds();
    };

    const double burst_began = now_seconds();
    double first_written = 0;
    for (int i = 0; i < burst_files; ++i) {
        kestro_test::write_file(a.sync_root() + "/burst-" + std::to_string(i) + ".txt", burst_content(i));
        if (i == 0) first_written = now_seconds();
        if (i % 3 == 0) write_piece(i / 3);
        QThread::msleep(static_cast<unsigned long>(burst_spacing.count()));
    }
    const double burst_ended = now_seconds();
    for (int piece = burst_files / 3; piece < burst_files / 3 + 3; ++piece) {
        QThread::msleep(300);
        write_piece(piece);
    }
    growing.close();

    for (int i = 0; i < burst_files; ++i) {
        wait_for_file(a, b, b.sync_root() + "/burst-" + std::to_string(i) + ".txt", burst_content(i),
                      std::chrono::seconds(120));
        if (HasFatalFailure()) return;
    }
    wait_for_file(a, b, b.sync_root() + "/growing.bin", growing_content, std::chrono::seconds(120));
    if (HasFatalFailure()) return;
    // The last reads of B are over by now.
    QThread::msleep(500);

    const std::vector<timed_request> log = requests_after(emulator, since);
    const auto first_check = std::find_if(log.begin(), log.end(), is_check);
    ASSERT_NE(first_check, log.end());
    // The first file went once it had settled, not a fixed delay after that, and while the
    // burst still went on.
    EXPECT_GE(first_check->began, first_written + settle_seconds - 0.05);
    EXPECT_LE(first_check->began, burst_began + settle_seconds + first_request_margin)
        << "the first request came " << first_check->began - burst_began << " s after the burst began";
    EXPECT_LT(first_check->began, burst_ended);

    // The file being written was sent only once it had stood still for the settle time.
    const auto growing_check = std::find_if(log.begin(), log.end(), [](const timed_request& r) {
        return is_check(r) && r.body.find("growing.bin") != std::string::npos;
    });
    ASSERT_NE(growing_check, log.end());
    EXPECT_GE(growing_check->began, growing_last_write + settle_seconds - 0.05);

    // B downloads each file soon after A's upload: the n-th upload to end is paired with the
    // n-th download to begin (B reads the event stream in order), the last one of each paired
    // first so that a download of an earlier file cannot hide a late one.
    std::vector<double> uploads_ended, downloads_began;
    for (const timed_request& r : log) {
        if (is_upload(r)) uploads_ended.push_back(r.ended);
        if (is_download(r)) downloads_began.push_back(r.began);
    }
    ASSERT_EQ(uploads_ended.size(), static_cast<std::size_t>(burst_files + 1));
    ASSERT_GE(downloads_began.size(), uploads_ended.size());
    std::sort(uploads_ended.begin(), uploads_ended.end());
    std::sort(downloads_began.begin(), downloads_began.end());
    for (std::size_t i = 0; i < uploads_ended.size(); ++i)
        EXPECT_LE(downloads_began[i] - uploads_ended[i], handover_bound)
            << "file " << i << " of the upload order";

    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
}

}  // namespace
