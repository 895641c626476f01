// The record of uploads whose answer was not seen: kept in a file that a later process reads, and
// struck off once answered.

#include "engine/held_uploads.h"
#include "filesystem/application_folders.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

held_upload edit_of(std::int64_t file_id, const std::string& sent) {
    held_upload upload;
    upload.task_id = 1;
    upload.file_id = file_id;
    upload.path = "/home/u/Kestrova Derav/a \"quoted\"\nname.txt";
    upload.started_md5 = "started";
    upload.sent_md5 = sent;
    return upload;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(HeldUploads, WhatAnEndedProcessLeftIsReadByTheNextAndAnsweredOnesAreStruckOff) {
    const std::string store = kestro_test::make_temp_dir("held") + "/held_uploads.json";
    held_uploads first;
    first.use_store(store, std::chrono::seconds(1800));
    first.set_engine_running(true);
    const std::int64_t answered = first.begin(edit_of(10, "one"));
    first.begin(edit_of(11, "two"));
    // Both still being sent: nothing for a check.
    EXPECT_FALSE(first.has_records());
    first.answered(answered);
    EXPECT_EQ(text_of(store).find("one"), std::string::npos);
    EXPECT_NE(text_of(store).find("two"), std::string::npos);

    // The process ends with the second upload unanswered: the next one has it to look for.
    held_uploads next;
    next.use_store(store, std::chrono::seconds(1800));
    EXPECT_FALSE(next.has_records()) << "no check before the engine runs";
    next.set_engine_running(true);
    EXPECT_TRUE(next.has_records());
}

TEST(HeldUploads, AnAnsweredUploadStrikesThisProcesssEarlierAttemptsAtTheSameContentOnly) {
    const std::string store = kestro_test::make_temp_dir("held") + "/held_uploads.json";
    {
        held_uploads ended;
        ended.use_store(store, std::chrono::seconds(1800));
        ended.begin(edit_of(10, "same"));
    }
    held_uploads records;
    records.use_store(store, std::chrono::seconds(1800));
    records.set_engine_running(true);
    const std::int64_t failed = records.begin(edit_of(10, "same"));
    records.unanswered(failed);
    const std::int64_t other = records.begin(edit_of(10, "other"));
    records.unanswered(other);
    const std::int64_t retried = records.begin(edit_of(10, "same"));
    records.answered(retried);
    // Left: the ended process's upload (it may still land over a newer version) and the attempt
    // at another content.
    const std::string text = text_of(store);
    EXPECT_NE(text.find("other"), std::string::npos);
    std::size_t same = 0;
    for (std::size_t at = text.find("\"same\""); at != std::string::npos; at = text.find("\"same\"", at + 1)) ++same;
    EXPECT_EQ(same, 1u);
    EXPECT_TRUE(records.has_records());
}

TEST(HeldUploads, AnAnsweredUploadWhoseVersionsWereNotReadIsLookedAtByTheNextProcessToo) {
    const std::string store = kestro_test::make_temp_dir("held") + "/held_uploads.json";
    {
        held_uploads ended;
        ended.use_store(store, std::chrono::seconds(1800));
        ended.set_engine_running(true);
        ended.check_later(edit_of(12, "landed"));
        EXPECT_TRUE(ended.has_records());
    }
    EXPECT_NE(text_of(store).find("\"landed\":true"), std::string::npos) << text_of(store);
    held_uploads next;
    next.use_store(store, std::chrono::seconds(1800));
    next.set_engine_running(true);
    EXPECT_TRUE(next.has_records());
    // An answer of the same content by this process does not strike what the ended one left.
    next.answered(next.begin(edit_of(12, "landed")));
    EXPECT_TRUE(next.has_records());
}

// The data folder of the user's environment for one test, given back afterwards.
class data_folder_at {
public:
    explicit data_folder_at(const std::string& folder) {
        if (const char* was = std::getenv("XDG_DATA_HOME")) was_ = was;
        had_ = std::getenv("XDG_DATA_HOME") != nullptr;
        move_to(folder);
    }
    ~data_folder_at() {
        if (had_)
            setenv("XDG_DATA_HOME", was_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    void move_to(const std::string& folder) { setenv("XDG_DATA_HOME", folder.c_str(), 1); }

private:
    std::string was_;
    bool had_ = false;
};

// Every platform event reports a change: the records' store is looked for again only when the
// configuration folder can have moved, with the data folder.
TEST(HeldUploads, PlatformChangesFollowTheStoreOnlyWhenTheDataFolderMoves) {
    data_folder_at data(kestro_test::make_temp_dir("data-one"));
    held_uploads records;
    records.set_engine_running(true);
    records.begin(edit_of(10, "running"));
    const std::string config = get_config_folder();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(config + "held_uploads.json")));

    // Resolving the folder makes it again: taken away, it stays away through the events.
    ASSERT_TRUE(QDir(QString::fromStdString(config)).removeRecursively());
    for (int i = 0; i < 100; ++i) records.platform_changed(10 + i % 3);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(config))) << "the store was resolved again per event";
    // The next record written makes it again.
    records.begin(edit_of(11, "next"));
    EXPECT_NE(text_of(config + "held_uploads.json").find("next"), std::string::npos);

    // Another data folder holds what an ended process left there: followed at the next use.
    const std::string other = kestro_test::make_temp_dir("data-two");
    data.move_to(other);
    const std::string other_config = get_config_folder();
    ASSERT_NE(other_config, config);
    {
        held_uploads ended;
        ended.use_store(other_config + "held_uploads.json", std::chrono::seconds(1800));
        ended.begin(edit_of(20, "left"));
    }
    EXPECT_TRUE(records.has_records()) << "the moved store was not followed";
}

}  // namespace
