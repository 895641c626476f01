// A file the user emptied while its first upload was on its way, the client stopped before the
// upload's reply was recorded: the platform holds the content that was sent, the trees know
// nothing of the file, and the empty file is the user's latest content, waiting to be sent.
// The platform's file must not come back over it.

#include "engine/eventmanager.h"
#include "startup_support.h"
#include "transfer_test_support.h"

#include <QFileInfo>

namespace enginetest {
namespace {

// The files of the folder whose name is the stem followed by a conflict suffix.
std::vector<std::string> conflict_copies(const std::string& folder, const std::string& name) {
    const std::string stem = QFileInfo(QString::fromStdString(name)).completeBaseName().toStdString();
    const QString prefix = QString::fromStdString(stem + " " + translations::instance()->tr("TL_CONFLICT"));
    std::vector<std::string> copies;
    for (const QString& entry : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
        if (entry.startsWith(prefix)) copies.push_back(folder + "/" + entry.toStdString());
    return copies;
}

class EmptiedBeforeItsUploadWasRecorded : public StartupTest {};

// The client started again after the stop: both sides end alike, and neither the empty content
// nor the content the platform holds is lost.
TEST_P(EmptiedBeforeItsUploadWasRecorded, TheEmptyFileIsKeptAtTheNextStart) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    stop_engine();

    ASSERT_NE(remote_file("notes.txt", "sent before the stop", top), 0);
    local_file("notes.txt", "");

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto local = local_state();
    EXPECT_EQ(local, remote_state());
    std::size_t empty = 0, sent = 0;
    for (const auto& [path, md5] : local) {
        empty += md5 == md5_text("");
        sent += md5 == md5_text("sent before the stop");
    }
    EXPECT_EQ(empty, 1u);
    EXPECT_EQ(sent, 1u);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmptiedBeforeItsUploadWasRecorded, ::testing::Values(false),
                         api_test::scheme_name);

class EmptyFileUnknownToTheTrees : public TransferTest {};

// The rule at the download: an empty file the trees do not know is the user's content only while
// a change of that path waits to be sent; an empty file nobody is about to send is taken over.
TEST_P(EmptyFileUnknownToTheTrees, BlocksTheDownloadOnlyWhileAChangeOfItsPathWaits) {
    struct row {
        const char* name;
        const char* waiting;  // the local change queued, relative to the root; null for none
        bool copy_kept;
    };
    for (const row& r : {row{"created.txt", "created.txt", true}, row{"other.txt", "elsewhere.txt", false},
                         row{"placeholder.txt", nullptr, false}}) {
        SCOPED_TRACE(r.name);
        const std::string path = root_path + "/" + r.name;
        kestro_test::write_file(path, "");
        if (r.waiting) {
            const std::string waiting = root_path + "/" + r.waiting;
            kestro_test::write_file(waiting, "");
            EventManager::instance()->addLocalEvents({upload_event(waiting)});
        }
        const auto file = remote_file(r.name, "platform content");

        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) done = run_download(download_event(*file));
        EXPECT_TRUE(done);
        EXPECT_EQ(kestro_test::read_file(path), "platform content");
        const auto copies = conflict_copies(root_path, r.name);
        ASSERT_EQ(copies.size(), r.copy_kept ? 1u : 0u);
        if (r.copy_kept) {
            EXPECT_EQ(kestro_test::read_file(copies.front()), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmptyFileUnknownToTheTrees, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
