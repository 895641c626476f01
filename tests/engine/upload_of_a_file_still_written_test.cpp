// A file stood still long enough for the watcher to hand it on, and waits for its upload behind
// others; meanwhile a program writes it again every half second, for longer than an upload waits
// for its file to stand still. Each time that wait runs out the upload gives the file back
// without spending an attempt and reads nothing of it; once the program is done the file goes
// whole: the platform holds no partly written version, and the change is never given up.

#include "startup_support.h"

#include "transfers/settled_content.h"

#include <QFile>

#include <sstream>

namespace enginetest {
namespace {

// The lines of the log that hold both texts.
std::vector<std::string> lines_with(const std::string& text, const std::string& one, const std::string& other) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(one) != std::string::npos && line.find(other) != std::string::npos) found.push_back(line);
    return found;
}

using UploadOfAFileStillWritten = StartupTest;

TEST_P(UploadOfAFileStillWritten, waits_past_its_limit_sending_no_partial_version_and_spending_no_attempt) {
    // The whole settle time, as the client waits it: the program writes more often than that.
    settled_content::set_settle_time(settled_content::default_settle_time);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EventManager* manager = EventManager::instance();

    // Uploads ahead of it hold every transfer thread at the platform for a while.
    const int threads = manager->syncThreadCount;
    api_test::clear_requests(*emulator);
    api_test::add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","stall":6,"times":)" +
                                       std::to_string(threads) + "}");
    for (int i = 0; i < threads; ++i) local_file("ahead " + std::to_string(i) + ".txt", "ahead " + std::to_string(i));
    const auto sending = [&] {
        std::size_t count = 0;
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == "PUT" && request.target.rfind("/api/sync/upload/", 0) == 0) ++count;
        return count;
    };
    ASSERT_TRUE(api_test::pump_while_not([&] { return sending() == static_cast<std::size_t>(threads); }, 30000));

    const std::string path = task_root + "/growing.txt";
    std::string content = "line 0\n";
    local_file("growing.txt", content);
    const bool queued = api_test::pump_while_not(
        [&] {
            for (const SharedLocalEvent& upload : manager->uploadQueueCopy())
                if (upload && upload->path == path) return true;
            return false;
        },
        30000);
    ASSERT_TRUE(queued) << "the watcher never handed the file on";
    ASSERT_EQ(sending(), static_cast<std::size_t>(threads)) << "the uploads ahead were done before the file was queued";

    // Written every half second until its upload gave it back once, and a second more.
    const std::string of_the_file = "\"" + path + "\"";
    const std::string still_written = "Le fichier est encore en cours d'ecriture";
    int line = 0;
    const auto write_on = [&] {
        content += "line " + std::to_string(++line) + "\n";
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(content.substr(content.rfind("line ")).c_str());
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    auto next_write = std::chrono::steady_clock::now();
    int writes_after = -1;
    while (writes_after < 2 && std::chrono::steady_clock::now() < give_up) {
        api_test::pump_while_not([&] { return std::chrono::steady_clock::now() >= next_write; }, 1000);
        write_on();
        next_write += std::chrono::milliseconds(500);
        if (writes_after >= 0)
            ++writes_after;
        else if (!lines_with(engine_log().text(), of_the_file, still_written).empty())
            writes_after = 0;
    }
    EXPECT_GE(writes_after, 0) << "the upload never gave back the file still being written";
    ASSERT_TRUE(settle());

    const auto remote = remote_state();
    ASSERT_EQ(remote.count("growing.txt"), 1u);
    EXPECT_EQ(remote.at("growing.txt"), md5_text(content));
    EXPECT_EQ(remote, local_state());
    EXPECT_EQ(platform_versions("growing.txt"), std::vector<std::string>{md5_text(content)});
    // Every upload given back kept its attempts.
    const std::string text = engine_log().text();
    const std::vector<std::string> returns = lines_with(text, of_the_file, "impossible d'uploader le fichier");
    EXPECT_FALSE(returns.empty());
    for (const std::string& returned : returns)
        EXPECT_TRUE(returned.find("[DBG] attempt=0 ") != std::string::npos) << "an attempt was spent: " << returned;
    EXPECT_EQ(text.find("abandonnes apres leurs tentatives"), std::string::npos) << "a change was given up";
}

INSTANTIATE_TEST_SUITE_P(Emulator, UploadOfAFileStillWritten, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
