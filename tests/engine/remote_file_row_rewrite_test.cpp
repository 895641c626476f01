// The platform file row of a download is written twice (by the handler, then when the file is
// on disk): the second write rewrites the row in place, and what it leaves is the platform's file.

#include "remote_pipeline_support.h"

#include <QCryptographicHash>

#include <string>
#include <vector>

using namespace enginetest;

class RemoteFileRowRewrite : public RemotePipelineTest {};

TEST_P(RemoteFileRowRewrite, a_downloaded_files_row_is_rewritten_in_place_and_matches_the_platform) {
    start();
    constexpr int count = 16;
    std::vector<std::int64_t> ids;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("row" + std::to_string(i) + ".txt");
        ids.push_back(bob_file(top, names.back(), "content of " + names.back()));
    }
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& name : names)
            if (content_of(local(name)) != "content of " + name) return false;
        return true;
    }));
    ASSERT_TRUE(wait_idle());

    for (int i = 0; i < count; ++i) {
        const std::string content = "content of " + names[i];
        const std::string md5 =
            QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5).toHex().toStdString();
        const std::string where = " WHERE task_id = 1 AND id = " + std::to_string(ids[i]);
        const std::vector<std::string> expected = {names[i], std::to_string(top), std::to_string(content.size()), md5};
        EXPECT_EQ(cache_rows("SELECT name, parent_id, size, hash FROM RemoteFiles" + where),
                  (std::vector<std::vector<std::string>>{expected}));
        EXPECT_EQ(cache_rows("SELECT name, parent_id, size, hash FROM LocalFiles" + where),
                  (std::vector<std::vector<std::string>>{expected}));
        EXPECT_NE(cache_value("SELECT guid FROM RemoteFiles" + where), "");
    }
    // Deleted and inserted again, each row would take a new row number at its second write; kept
    // in place, the burst's rows hold one number each, the ones their first writes gave them.
    EXPECT_EQ(cache_rows("SELECT count(*), max(rowid) - min(rowid) + 1 FROM RemoteFiles WHERE name LIKE 'row%'"),
              (std::vector<std::vector<std::string>>{{std::to_string(count), std::to_string(count)}}));
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteFileRowRewrite, ::testing::Values(false), api_test::scheme_name);
