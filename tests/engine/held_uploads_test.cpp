// The record of uploads whose answer was not seen: kept in a file that a later process reads, and
// struck off once answered.

#include "engine/held_uploads.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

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

}  // namespace
