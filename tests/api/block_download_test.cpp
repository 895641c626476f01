// Downloads by blocks against the emulator: what travels (only the sub-blocks the local side
// lacks), the temporary file a cut-off download resumes from, the short cuts (same content,
// empty file, a twin of the task), and every conflict the check before and after the transfer
// settles, with the local content always kept.
#include "api/apifunctions.h"
#include "api/support/block_support.h"

#include "core/digests.h"
#include "core/translations.h"
#include "database/threadcanceller.h"
#include "filesystem/application_folders.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "transfers/busy_paths_registry.h"
#include "transfers/file_digests.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include <sys/time.h>

namespace {

using api_test::add_fault;
using api_test::clear_requests;
using api_test::has_line;
using api_test::patched;
using api_test::random_content;

using api_test::md5;
using api_test::MiB;
using api_test::sub_block;

// Expected log lines are looked up through the same translations the client uses, so a check such
// as the one for an older version's warning does not depend on the language or wording in force.
std::string tr(const std::string& key, const std::string& a = {}, const std::string& b = {}) {
    return translations::instance()->tr(key, a, b);
}

// The files of the folder whose name starts with `stem` and holds the conflict word.
std::vector<std::string> conflict_copies(const std::string& folder, const std::string& stem) {
    // The folder itself is listed, not its subfolders, and in no particular order: a test that
    // expects several copies can count them but must not rely on which one comes first.
    std::vector<std::string> out;
    const std::string word = translations::instance()->tr("TL_CONFLICT");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start of the name, so this is a prefix test.
        // For the stem "report" the name must begin with "report", a space, the conflict word and
        // another space; the file "report.docx" itself is therefore never counted.
        if (name.rfind(stem + " " + word + " ", 0) == 0) out.push_back(entry.path().string());
    }
    return out;
}

// The file's last write an hour back: settled, its digests may be remembered.
void age_file(const std::string& path) {
    // utimes takes the access time first and the modification time second. Both get the same
    // moment, 3600 seconds before now.
    timeval times[2]{};
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    // A failed ASSERT leaves only this helper, not the test that called it. The test is marked as
    // failed but runs on with a file that still looks freshly written.
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// Shared by all the tests below: it puts a file on the emulated platform, runs one download with
// fixed settings, and finds the temporary file and the requests that resulted. The tests set the
// stage through the doubles: local_files stands for what the last synchronisation recorded, and
// changes collects what the client announces as its own writes.
class BlockDownloadTest : public api_test::BlockTransferTest {
protected:
    // The platform's file in alice's root: `older` first when given, then `content` as its
    // current version.
    std::unique_ptr<FileInfo> remote(const std::string& name, const std::string& content,
                                     const std::string& older = {}) {
        // The order of the two uploads matters: the second one under the same name becomes the
        // current version, and the first remains as an older one the platform can list. The
        // returned file describes the current version only.
        if (!older.empty()) put_remote(root, name, older);
        return put_remote(root, name, content);
    }
    // By default the version list is not asked for when the local file is unchanged; passing true
    // for check_versions has the client ask for it anyway.
    int download(const std::string& path, const FileInfo& file, bool check_versions = false) {
        return client.download_file_by_blocks(path, file, 1, check_versions, false);
    }
    // The temporary file is named after the file's id alone, so two downloads of one file meet on
    // the same path whatever their local destinations are. It is also why a leftover can be picked
    // up by another test whose emulator gives out the same id.
    std::string temporary(const FileInfo& file) { return get_downloads_folder() + std::to_string(file.id); }
    int requests_to(const std::string& call) {
        int n = 0;
        // Matching by prefix lets a request count even if something follows the given method and
        // path.
        for (const std::string& c : calls()) n += c.rfind(call, 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_P(BlockDownloadTest, ANewFileComesWholeAndIsAnnouncedAsTheClientsOwnCreation) {
    // A new file is created with 0666 less the umask, so fixing the umask at 022 makes the
    // expected mode 0644 on every machine.
    kestro_test::umask_scope umask(022);
    // Without local content nothing is to be compared: one request of the whole file, digested
    // as it is written, and no digest asked of the platform nor taken by reading the file back.
    const std::string content = random_content(3 * MiB + 100, 1);
    const auto file = remote("new.bin", content);
    const std::string path = local_path("new.bin");
    for (const bool empty_local_file : {false, true}) {
        SCOPED_TRACE(empty_local_file);
        if (empty_local_file) local_file("new.bin", "");
        doubles.changes->clear();
        clear_requests(*emulator);
        // The counter keeps running over the whole process, so only the difference between two
        // readings means anything.
        const std::uint64_t reads = file_digest_reads();

        EXPECT_EQ(download(path, *file), download_done);
        EXPECT_EQ(kestro_test::read_file(path), content);
        // Built in the client's private downloads folder, it gets the mode any new file of the user gets.
        EXPECT_EQ(kestro_test::mode_of(path), 0644u);
        EXPECT_FALSE(std::filesystem::exists(temporary(*file)));
        const auto listed = doubles.changes->listed();
        ASSERT_EQ(listed.size(), 1u);
        // An empty local file counts as no file here: even in the second turn, where the path
        // already existed, the write is announced as a creation.
        EXPECT_EQ(listed[0].kind, own_change_created);
        EXPECT_EQ(listed[0].path, path);
        // The list is compared as a whole, so it also proves that no HEAD probe and no request for
        // block digests or versions was sent.
        EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/file/" + std::to_string(file->id) + "/download"});
        EXPECT_TRUE(range_headers().empty());
        EXPECT_EQ(file_digest_reads(), reads);
        // What was written is known: the next look at the file reads nothing.
        const auto known = remembered_digests(path);
        ASSERT_TRUE(known);
        EXPECT_EQ(known->md5, file->hash);
        std::filesystem::remove(path);
    }
}

TEST_P(BlockDownloadTest, AChangedFileIsReadOnceAndItsNextChangeNotAtAllBeforeTheRebuild) {
    // The local file's digest and block digests come from one read, which the conflict check at
    // the end reuses; the rebuilt file is digested while it is written, and its digests are
    // known, so the next download reads no whole file to digest it.
    const std::string first = random_content(4 * MiB + 10, 31);
    // Each version differs from the one before in a single place, far from the other: the first
    // edit lies in the second MiB, the second edit in the fourth. Each download thus has one
    // sub-block to fetch.
    const std::string second = patched(first, MiB + 5, "second");
    const std::string third = patched(second, 3 * MiB + 77, "third");
    remote("edited.bin", first);
    const std::string path = local_file("edited.bin", first);
    // The recorded digest equals that of the file on disk, which tells the conflict check that the
    // user has not touched it since the last synchronisation.
    doubles.trees->local_files[path] = md5(first);
    // Without this the file would have been written an instant ago, its digest might not be
    // remembered, and the conflict check at the end could read the file a second time.
    age_file(path);

    const auto file2 = remote("edited.bin", second);
    std::uint64_t reads = file_digest_reads();
    EXPECT_EQ(download(path, *file2), download_done);
    EXPECT_EQ(kestro_test::read_file(path), second);
    EXPECT_EQ(file_digest_reads() - reads, 1u);  // the local file only

    // The record must follow what is now on disk. Left at the first content, it would make the
    // file look changed by the user, and the second download would no longer be the plain case
    // measured here.
    doubles.trees->local_files[path] = md5(second);
    const auto file3 = remote("edited.bin", third);
    reads = file_digest_reads();
    clear_requests(*emulator);
    EXPECT_EQ(download(path, *file3), download_done);
    EXPECT_EQ(kestro_test::read_file(path), third);
    // The file was not aged this time: the digests are known because the download itself wrote the
    // content, not because a later read found a settled file.
    EXPECT_EQ(file_digest_reads() - reads, 0u);
    // The edit at 3 MiB + 77 falls in the sub-block that starts at 3145728, and 65536 bytes on
    // from there gives the last byte, 3211263. Both ends of a range are included.
    EXPECT_EQ(range_headers(), std::vector<std::string>{"Range: bytes=3145728-3211263"});
}

// Each way a download writes the file announces what it wrote, so that the watcher's report of
// the write can be told from an edit the user makes right after.
TEST_P(BlockDownloadTest, EveryWayOfWritingAFileAnnouncesTheContentWritten) {
    struct row {
        const char* name;
        std::string content;
        bool twin;  // a file of the task already holds the content
    };
    // One row for each way a file gets written: received whole from the platform, created empty,
    // and copied from a local twin.
    const row rows[] = {
        {"whole.bin", random_content(300000, 11), false},
        {"empty.txt", "", false},
        {"copied.bin", random_content(200000, 12), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto file = remote(r.name, r.content);
        // The twin lives in a subfolder and is recorded with the digest of the remote content;
        // that record is what lets the download find it.
        if (r.twin) doubles.trees->local_files[local_file(std::string("elsewhere/") + r.name, r.content)] = md5(r.content);
        const std::string path = local_path(r.name);
        ASSERT_EQ(download(path, *file), download_done);
        ASSERT_EQ(kestro_test::read_file(path), r.content);
        const auto written = doubles.changes->written_to(path);
        // Checked before it is dereferenced below: a way of writing that forgot to announce itself
        // ends the test here instead of reading an empty optional.
        ASSERT_TRUE(written);
        EXPECT_EQ(written->size, r.content.size());
        EXPECT_EQ(written->md5, md5(r.content));
    }
}

TEST_P(BlockDownloadTest, AChangedFileFetchesOnlyItsChangedSubBlocks) {
    const std::string old_content = random_content(5 * MiB, 2);
    // The edits fall in sub-block 2 and in sub-block 53, the latter written as sub-block 5 of the
    // block of 16 that starts at 3 MiB. Two distant places show that the blocks between them are
    // recognised as already held.
    const std::string new_content =
        patched(patched(old_content, 2 * sub_block + 7, "changed"), (3 * 16 + 5) * sub_block, "also");
    const auto file = remote("doc.bin", new_content, old_content);
    const std::string path = local_file("doc.bin", old_content);
    doubles.trees->local_files[path] = md5(old_content);
    clear_requests(*emulator);
    kestro_test::log_capture log;

    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(kestro_test::read_file(path), new_content);
    // Both sub-blocks are asked for in one request with two ranges: 2 x 65536 = 131072 and 53 x
    // 65536 = 3473408 are the first bytes, and each range ends 65535 further on.
    EXPECT_EQ(range_headers(), std::vector<std::string>{"Range: bytes=131072-196607,3473408-3538943"});
    // The local content matches the record, so whether the platform ever had it need not be asked.
    EXPECT_EQ(requests_to("GET /api/file/" + std::to_string(file->id) + "/versions"), 0);
    const std::string done = log.text();
    // Two sub-blocks of 65536 bytes make 131072, which is 2.50% of the 5242880 bytes of the file.
    // The escapes are the UTF-8 bytes of an accented e.
    EXPECT_NE(done.find("Transf\xc3\xa9r\xc3\xa9 : 131072 octet(s), Total : 5242880 octet(s) (~2.50%)"),
              std::string::npos)
        << done.substr(0, 3000);
}

TEST_P(BlockDownloadTest, ASubBlockStartingWithThirtyTwoZeroBytesIsRebuiltInOneAttempt) {
    const std::string old_content = random_content(2 * MiB, 3);
    // A sub-block made only of zeros is ordinary content: it must be recognised as differing from
    // the local one, fetched, and written like any other.
    std::string zeros(sub_block, '\0');
    const std::string new_content = patched(old_content, MiB + 3 * sub_block, zeros);
    const auto file = remote("zero.bin", new_content, old_content);
    const std::string path = local_file("zero.bin", old_content);
    doubles.trees->local_files[path] = md5(old_content);
    clear_requests(*emulator);

    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(kestro_test::read_file(path), new_content);
    // The zeros start at 1048576 + 3 x 65536 = 1245184. A rebuild that failed its checksum and was
    // tried again would show up as a second header in this list.
    EXPECT_EQ(range_headers(), std::vector<std::string>{"Range: bytes=1245184-1310719"});
}

TEST_P(BlockDownloadTest, ACutOffDownloadResumesFromItsTemporaryFile) {
    // 25 MiB leaves plenty to fetch after a cut near 10 MiB, so the second attempt cannot be
    // mistaken for a download of the whole file.
    const std::string content = random_content(25 * MiB, 4);
    const auto file = remote("big.bin", content);
    const std::string path = local_path("big.bin");
    const std::string download_path = "/api/file/" + std::to_string(file->id) + "/download";
    // The whole content starts to arrive and is cut off after about 10 MiB.
    add_fault(*emulator, R"({"method":"GET","path":")" + download_path + R"(","times":1,"cut_reply":)" +
                             std::to_string(10 * MiB) + "}");
    clear_requests(*emulator);

    EXPECT_EQ(download(path, *file), download_failed);
    // Content goes to the temporary file first and reaches its destination only when complete, so
    // a cut leaves nothing at the path the user sees.
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(std::filesystem::exists(temporary(*file)));
    const std::uint64_t arrived = std::filesystem::file_size(temporary(*file));
    // The cut need not fall exactly at 10 MiB of content, hence a margin below it. Above it there
    // is none: no more can have arrived than was sent.
    EXPECT_GT(arrived, 10 * MiB - 2000);
    EXPECT_LE(arrived, 10 * MiB);
    // What was kept must be an exact beginning of the content, otherwise resuming from it would
    // only build a corrupt file.
    EXPECT_EQ(kestro_test::read_file(temporary(*file)), content.substr(0, arrived));
    EXPECT_TRUE(doubles.changes->listed().empty());

    // The next attempt asks only for what did not arrive, from the sub-block the cut fell in.
    clear_requests(*emulator);
    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(kestro_test::read_file(path), content);
    EXPECT_FALSE(std::filesystem::exists(temporary(*file)));
    const auto ranges = range_headers();
    ASSERT_FALSE(ranges.empty());
    // Dividing and multiplying again rounds down to the start of a sub-block. If 10485000 bytes
    // had arrived, that is 159 whole sub-blocks, and the request would start at 159 x 65536 =
    // 10420224; the incomplete sub-block is fetched again because it cannot be checked against its
    // digest.
    EXPECT_EQ(ranges.front().rfind("Range: bytes=" + std::to_string(arrived / sub_block * sub_block) + "-", 0), 0u)
        << ranges.front();
}

TEST_P(BlockDownloadTest, AWrongReplyIsNeverAppliedAndKeepsTheTemporaryFile) {
    kestro_test::umask_scope umask(022);
    // A ranged reply over a local copy, and a whole reply without one. A ranged reply not as long
    // as the range asked for is refused before any of it is written; one as long but of other
    // bytes fails the checksum.
    struct row {
        const char* name;
        bool local_copy;
        int status;
        download_result expected;
    };
    // The two results differ on purpose: a range of the wrong length is a failed download, noticed
    // before writing, while a whole reply of wrong bytes is noticed only by the checksum of what
    // was written.
    for (const row& r : {row{"ranged.bin", true, 206, download_failed},
                         row{"whole.bin", false, 200, download_checksum_mismatch}}) {
        SCOPED_TRACE(r.name);
        const std::string content = random_content(100000, 5);
        const auto file = remote(r.name, content);
        if (r.local_copy) {
            // The local copy differs from the remote one only around byte 70000, which lies in the
            // second sub-block, so the client asks for a range instead of the whole file.
            const std::string old_content = patched(content, 70000, "older");
            doubles.trees->local_files[local_file(r.name, old_content)] = md5(old_content);
        }
        add_fault(*emulator, R"({"method":"GET","path":"/api/file/)" + std::to_string(file->id) +
                                 R"(/download","times":1,"status":)" + std::to_string(r.status) +
                                 R"(,"body":"not the content"})");
        const std::string path = local_path(r.name);
        const std::string before = r.local_copy ? kestro_test::read_file(path) : std::string();
        doubles.changes->clear();
        clear_requests(*emulator);

        EXPECT_EQ(download(path, *file), r.expected);
        if (r.local_copy) {
            const std::vector<std::string> asked = range_headers();
            // The second attempt's fault is built from this one request, so there must be exactly
            // one to read the range from.
            ASSERT_EQ(asked.size(), 1u);
            std::uint64_t first = 0;
            std::uint64_t last = 0;
            ASSERT_EQ(std::sscanf(asked[0].c_str(), "Range: bytes=%" SCNu64 "-%" SCNu64, &first, &last), 2);
            // The filler is exactly as long as the range asked for, last - first + 1 bytes since
            // both ends count. It therefore passes the check on length and must be caught by the
            // checksum. Nothing of the first reply was written, so the second attempt still needs
            // the same range.
            add_fault(*emulator, R"({"method":"GET","path":"/api/file/)" + std::to_string(file->id) +
                                     R"(/download","times":1,"status":206,"body":")" +
                                     std::string(last - first + 1, 'x') + R"("})");
            EXPECT_EQ(download(path, *file), download_checksum_mismatch);
        }
        EXPECT_EQ(std::filesystem::exists(path), r.local_copy);
        if (r.local_copy) {
            EXPECT_EQ(kestro_test::read_file(path), before);
        }
        // Even after a checksum mismatch the temporary file stays, as the sub-blocks in it that
        // are right spare the next attempt from fetching them.
        EXPECT_TRUE(std::filesystem::exists(temporary(*file)));
        EXPECT_EQ(kestro_test::mode_of(temporary(*file)), 0600u) << "the user's alone while it waits";
        EXPECT_TRUE(doubles.changes->listed().empty());
        // The downloads folder outlives the emulator, whose next file may get this id again.
        std::filesystem::remove(temporary(*file));
    }
}

TEST_P(BlockDownloadTest, ARefusedWholeDownloadLeavesNoTemporaryFile) {
    struct row {
        int status;
        int code;  // of the exception, 0 for a failed download
    };
    // 403 and 409 are raised as exceptions, with codes 6 and 19, whereas 500 and 404 come back as
    // an ordinary failed result. The caller has to be ready for both.
    for (const row& r : {row{403, 6}, row{409, 19}, row{500, 0}, row{404, 0}}) {
        SCOPED_TRACE(r.status);
        const auto file = remote("refused" + std::to_string(r.status) + ".bin", random_content(200000, 9));
        add_fault(*emulator, R"({"method":"GET","path":"/api/file/)" + std::to_string(file->id) +
                                 R"(/download","times":1,"status":)" + std::to_string(r.status) +
                                 R"(,"body":"{\"error\":\"NO\"}"})");
        const std::string path = local_path("refused.bin");
        doubles.changes->clear();
        // Stays 0 when the call returns normally, so one comparison after the block covers both
        // ways of failing. When the call throws, the expectation inside the try is never
        // evaluated.
        int code = 0;
        try {
            EXPECT_EQ(download(path, *file), download_failed);
        } catch (const tessalyexception& e) {
            code = e.code();
        }
        EXPECT_EQ(code, r.code);
        EXPECT_FALSE(std::filesystem::exists(path));
        // Unlike a cut-off reply, a refusal brings no content worth resuming from. An error body
        // left here would be taken by the next attempt for the start of the file.
        EXPECT_FALSE(std::filesystem::exists(temporary(*file)));
        EXPECT_TRUE(doubles.changes->listed().empty());
    }
}

// A platform (or whatever answers in its place) that sends more than the size it announced gets
// the transfer stopped there: the downloads folder never holds more than the file's size.
TEST_P(BlockDownloadTest, AWholeReplyLongerThanTheAnnouncedSizeIsCutThere) {
    const auto file = remote("five.txt", "12345");
    add_fault(*emulator, R"({"method":"GET","path":"/api/file/)" + std::to_string(file->id) +
                             R"(/download","times":1,"body":")" + std::string(4 * MiB, 'x') + R"("})");
    const std::string path = local_path("five.txt");
    kestro_test::log_capture log;
    // Which failure is reported is left open; what counts is that the download is not taken as
    // done.
    EXPECT_NE(download(path, *file), download_done);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The temporary file may be gone or kept, and a missing one counts as 0 bytes. If it is there
    // it holds at most the 5 bytes announced, out of the 4 MiB sent.
    EXPECT_LE(std::filesystem::exists(temporary(*file)) ? std::filesystem::file_size(temporary(*file)) : 0u,
              file->size);
    EXPECT_NE(log.text().find(" La plateforme envoie plus que les 5 octets annonces : telechargement interrompu"),
              std::string::npos);
    std::filesystem::remove(temporary(*file));
}

// A size that is not a whole number of bytes is no size at all: the file is refused, not taken
// as empty; and an empty file is written only for the empty file's digest.
TEST_P(BlockDownloadTest, AMalformedSizeOrAnEmptySizeWithAnotherDigestRefusesTheFile) {
    struct row {
        const char* size;  // as the reply gives it
    };
    const auto real = remote("sized.bin", "real content");
    const std::string path = local_path("sized.bin");
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit size can hold, and the quoted
    // "12" is the true length of the content but given as a string. The last row is a valid
    // number, refused only because the digest is not that of an empty file.
    for (const row& r : {row{"-1"}, row{"-0.5"}, row{"2.5"}, row{"18446744073709551616"}, row{"1e29"},
                         row{"\"12\""}, row{"null"}, row{"0"}}) {
        SCOPED_TRACE(r.size);
        local_file("sized.bin", "old text");
        // The local file is recorded as unchanged, so no conflict can arise first and the refusal
        // can come only from the size.
        doubles.trees->local_files[path] = md5("old text");
        // The rule added below has no "times", so it is not used up by one request; each row drops
        // the previous row's rule before adding its own.
        api_test::clear_faults(*emulator);
        // The reply is the platform's own but for its size.
        const std::string reply = R"({"id":)" + std::to_string(real->id) + R"(,"parent_id":)" + std::to_string(root) +
                                  R"(,"name":"sized.bin","hash":")" + real->hash + R"(","size":)" + r.size +
                                  R"(,"can_download":true})";
        const QJsonObject rule{{"method", "GET"},
                               {"path", QString::fromStdString("/api/file/" + std::to_string(real->id))},
                               {"body", QString::fromStdString(reply)}};
        add_fault(*emulator, QJsonDocument(rule).toJson(QJsonDocument::Compact).toStdString());
        // The malformed size must travel through the client's own reading of the reply, so the
        // file handed to the download comes from this call and not from the one created above.
        const auto announced = client.get_file_infos(real->id, true).first;
        ASSERT_TRUE(announced);
        clear_requests(*emulator);
        EXPECT_EQ(download(path, *announced), download_failed);
        EXPECT_EQ(kestro_test::read_file(path), "old text");
        // The refusal comes before any exchange: neither a probe nor a transfer is sent for such a
        // file.
        EXPECT_TRUE(calls().empty());
        EXPECT_FALSE(std::filesystem::exists(temporary(*real)));
    }
}

// A ranged reply is taken only when it brings back each range asked for, whole and at its own
// offset: anything else would write bytes where they do not belong.
TEST_P(BlockDownloadTest, ARangedReplyIsTakenOnlyWhenItIsTheRangesAskedFor) {
    const auto file = remote("ranges.bin", random_content(100, 7));
    // Builds one part of a multipart reply. The line break after the data belongs to the next
    // delimiter, so the parts can simply be joined and closed with "--abc--".
    const auto part = [](const std::string& range, const std::string& data) {
        return "--abc\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + range +
               "\r\n\r\n" + data + "\r\n";
    };
    // Both ends are included: 10 to 19 is ten bytes, while 0 to 2 and 50 to 51 are three and two.
    const std::vector<byte_range> one{{10, 19}};
    const std::vector<byte_range> two{{0, 2}, {50, 51}};
    struct row {
        const char* name;
        std::vector<byte_range> asked;
        std::string body;
        bool taken;
        std::string content_range = "";  // of a single range's reply, none when empty
    };
    // In the last row the range 0 to 18446744073709551615 is 2^64 bytes long, which is 0 in 64-bit
    // arithmetic and so equals the length of its empty data. A check that compared only lengths
    // would accept it; the bounds themselves have to be compared with those asked for.
    const std::vector<row> rows = {
        {"the one range", one, "0123456789", true},
        {"the one range, named", one, "0123456789", true, "bytes 10-19/100"},
        {"one range, shorter", one, "01234", false},
        {"one range, longer", one, "0123456789abcdef", false},
        {"one range, named as another", one, "0123456789", false, "bytes 20-29/100"},
        {"one range, named past the end", one, "0123456789", false, "bytes 10-19/15"},
        {"one range, a name that wraps", one, "0123456789", false, "bytes 10-18446744073709551615/100"},
        {"both ranges", two, "\r\n" + part("0-2/100", "abc") + part("50-51/100", "yz") + "--abc--", true},
        {"both ranges, the other order", two,
         "\r\n" + part("50-51/100", "yz") + part("0-2/100", "abc") + "--abc--", true},
        {"a part at another offset", two,
         "\r\n" + part("0-2/100", "abc") + part("40-41/100", "yz") + "--abc--", false},
        {"a part longer than its range", two,
         "\r\n" + part("0-2/100", "abc") + part("50-52/100", "xyz") + "--abc--", false},
        {"one range twice", two, "\r\n" + part("0-2/100", "abc") + part("0-2/100", "abc") + "--abc--", false},
        {"a range whose length wraps", two,
         "\r\n" + part("0-18446744073709551615/10", "") + part("50-51/100", "yz") + "--abc--", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A row that names no range is sent with the multipart content type even when a single
        // range was asked for. The first row shows that the body of a single range is then taken
        // as it stands. The rule is built as a JSON object so that the line breaks in the body are
        // escaped properly.
        QJsonObject rule{
            {"method", "GET"},
            {"path", QString::fromStdString("/api/file/" + std::to_string(file->id) + "/download")},
            {"times", 1},
            {"status", 206},
            {"body", QString::fromStdString(r.body)},
            {"headers", r.content_range.empty()
                            ? QJsonArray{QJsonArray{"Content-Type", "multipart/byteranges; boundary=abc"}}
                            : QJsonArray{QJsonArray{"Content-Range", QString::fromStdString(r.content_range)}}}};
        add_fault(*emulator, QJsonDocument(rule).toJson(QJsonDocument::Compact).toStdString());
        const std::optional<file_parts> parts = client.get_file_parts(file->id, r.asked, nullptr);
        EXPECT_EQ(parts.has_value(), r.taken);
        if (!parts || !r.taken) continue;
        std::size_t bytes = 0;
        for (const file_part& p : *parts) bytes += p.data.size();
        // Ten bytes for the single range, 3 + 2 for the pair, whichever order the parts came in.
        EXPECT_EQ(bytes, r.asked.size() == 1 ? 10u : 5u);
    }
}

TEST_P(BlockDownloadTest, ACancellationStopsTheRangesAndDeletesTheTemporaryFile) {
    // Large enough that the request is still receiving when its progress is first reported.
    const auto file = remote("stop.bin", random_content(8 * MiB, 6));
    // The download runs on the test's own thread, so the id to cancel is taken here and captured
    // by the hook.
    const int me = threadcanceller::current_thread_id();
    // The hook fires when the download consults the record of local files, which places the
    // cancellation inside the call, after it has begun but before the content is complete.
    doubles.trees->on_lookup = [me] { threadcanceller::instance()->cancel_thread(me, "test"); };
    const std::string path = local_path("stop.bin");
    try {
        download(path, *file);
        ADD_FAILURE() << "no exception";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(e.code(), 5);
        // The call stack lists the innermost method first, so the last entry is the method the
        // test called.
        EXPECT_EQ(api_test::call_stack(e).back(), "apifunctions::download_file_by_blocks()");
    }
    EXPECT_FALSE(std::filesystem::exists(temporary(*file)));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(doubles.changes->listed().empty());
    // The mark of the temporary file is gone with the call.
    EXPECT_TRUE(busy_paths_registry::instance()->add_path(temporary(*file), 0));
}

TEST_P(BlockDownloadTest, TheSameContentIsNotDownloadedAndALeftoverTemporaryFileGoes) {
    const std::string content = random_content(70000, 7);
    const auto file = remote("same.bin", content);
    const std::string path = local_file("same.bin", content);
    kestro_test::write_file(temporary(*file), "leftover");
    clear_requests(*emulator);

    // The file is not recorded at all, yet equal content is enough: nothing is fetched and no
    // conflict is seen.
    EXPECT_EQ(download(path, *file), download_not_needed);
    // A temporary file from an earlier attempt has no further use once the local content is right,
    // and this short cut must clear it as a completed download would.
    EXPECT_FALSE(std::filesystem::exists(temporary(*file)));
    EXPECT_TRUE(range_headers().empty());
}

TEST_P(BlockDownloadTest, AnEmptyRemoteFileEmptiesTheLocalOneAfterTheProbeOnly) {
    const auto file = remote("empty.txt", "");
    const std::string path = local_file("empty.txt", "old text");
    doubles.trees->local_files[path] = md5("old text");
    clear_requests(*emulator);

    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(kestro_test::read_file(path), "");
    // The probe makes sure the platform still grants the file before the local content is emptied;
    // no GET follows, since there is nothing to fetch.
    EXPECT_EQ(calls(), std::vector<std::string>{"HEAD /api/file/" + std::to_string(file->id) + "/download"});
}

TEST_P(BlockDownloadTest, ASecondDownloadOfTheSameFileIsRefusedAtOnce) {
    const auto file = remote("busy.bin", "content");
    ASSERT_TRUE(busy_paths_registry::instance()->add_path(temporary(*file), 0));
    EXPECT_EQ(download(local_path("busy.bin"), *file), download_temporary_busy);
    // The registry is one instance for the whole process. A mark left behind would have a later
    // download refused if its file got the same id.
    busy_paths_registry::instance()->remove_path(temporary(*file));
}

TEST_P(BlockDownloadTest, ATwinOfTheTaskIsCopiedWithoutAnyTransfer) {
    const std::string content = random_content(300000, 8);
    const auto file = remote("copy.bin", content);
    const std::string twin = local_file("elsewhere/twin.bin", content);
    // The twin is found by its recorded digest, which equals that of the remote file.
    doubles.trees->local_files[twin] = md5(content);
    clear_requests(*emulator);
    kestro_test::log_capture log;
    const std::string path = local_path("copy.bin");

    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(kestro_test::read_file(path), content);
    // The twin must be copied and never moved: it is a file of the user in its own right.
    EXPECT_EQ(kestro_test::read_file(twin), content);
    EXPECT_TRUE(range_headers().empty());
    EXPECT_NE(log.text().find("Transf\xc3\xa9r\xc3\xa9 : 0 octet(s), Total : 300000 octet(s)"), std::string::npos);
}

TEST_P(BlockDownloadTest, ATwinWhoseContentChangedIsNotInstalled) {
    const std::string content = random_content(300000, 9);
    const auto file = remote("copy.bin", content);
    // The record still carries the digest of the content wanted, but the file on disk has moved
    // on. The record alone must not be believed: the bytes copied are checked, and the file is
    // downloaded when they do not match.
    const std::string twin = local_file("twin.bin", "changed since the last synchronisation");
    doubles.trees->local_files[twin] = md5(content);
    clear_requests(*emulator);
    const std::string path = local_path("copy.bin");

    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(kestro_test::read_file(path), content);
    EXPECT_EQ(requests_to("GET /api/file/" + std::to_string(file->id) + "/download"), 1);
}

TEST_P(BlockDownloadTest, ATwinIsNotCopiedWhenTheProbeRefuses) {
    const std::string content = random_content(1000, 10);
    const auto file = remote("copy.bin", content);
    doubles.trees->local_files[local_file("twin.bin", content)] = md5(content);
    // The single faulty answer goes to the probe, the first request on this path. Holding the
    // content locally does not entitle the client to install a file the platform refuses.
    answer_once("/api/file/" + std::to_string(file->id) + "/download", R"("status":404)");
    const std::string path = local_path("copy.bin");

    EXPECT_EQ(download(path, *file), download_failed);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(temporary(*file)));
}

// --- Conflicts ---

TEST_P(BlockDownloadTest, ALocalChangeThePlatformNeverHadIsKeptAsAConflictCopy) {
    const std::string old_content = random_content(5000, 11);
    const auto file = remote("report.docx", random_content(5000, 12), old_content);
    const std::string path = local_file("report.docx", "my own edit");
    // Three contents are in play: the record has the older version, the platform a newer one, and
    // the disk holds a third that is neither. Only the last cannot be recovered from the platform,
    // so it has to be kept.
    doubles.trees->local_files[path] = md5(old_content);

    // The attempt ends with the local file set aside; it does not go on to download. The path is
    // free for the next attempt.
    EXPECT_EQ(download(path, *file), download_conflict_at_start);
    EXPECT_FALSE(std::filesystem::exists(path));
    auto copies = conflict_copies(local_root, "report");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(kestro_test::read_file(copies[0]), "my own edit");
    EXPECT_EQ(copies[0].substr(copies[0].size() - 5), ".docx");
    // The record is removed together with the rename. Otherwise the missing file would look like
    // one the user had deleted.
    EXPECT_EQ(doubles.trees->removed, std::vector<std::string>{path});
    const auto listed = doubles.changes->listed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].kind, own_change_deleted);

    // A second conflict in the same second takes the next name; the next attempt finds the
    // path free and downloads.
    kestro_test::write_file(path, "another edit");
    doubles.trees->local_files[path] = md5(old_content);
    // Without a free name to move to, the earlier copy would be overwritten and one of the user's
    // two edits lost.
    EXPECT_EQ(download(path, *file), download_conflict_at_start);
    EXPECT_EQ(conflict_copies(local_root, "report").size(), 2u);
    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(md5_of_file(path), file->hash);
}

TEST_P(BlockDownloadTest, LocalContentOfAnOlderVersionIsOverwritten) {
    const std::string old_content = random_content(5000, 13);
    const auto file = remote("old.bin", random_content(5000, 14), old_content);
    // The file is deliberately not recorded, so the client must ask for the version list. It finds
    // the local digest there, which means the platform still has this content and overwriting it
    // loses nothing.
    const std::string path = local_file("old.bin", old_content);
    kestro_test::log_capture log;

    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(md5_of_file(path), file->hash);
    EXPECT_TRUE(conflict_copies(local_root, "old").empty());
    EXPECT_TRUE(has_line(log.text(), "WARN", tr("TL2_DOWNLOAD_CONFLICT_OLD_VERSION", std::to_string(file->id))));
}

TEST_P(BlockDownloadTest, CasesThatProceedWithoutAVersionList) {
    const std::string content = random_content(5000, 15);
    const auto file = remote("p.bin", content);
    const std::string versions = "GET /api/file/" + std::to_string(file->id) + "/versions";
    struct case_ {
        const char* what;
        bool exists;
        bool known;
        std::string local;
        int result;
    };
    // In the last row "synced" is a content the platform never had. It is overwritten all the
    // same, because the record says the user has not changed it, and without a record the same
    // content would be a conflict.
    const std::vector<case_> table{
        {"an empty local file", true, true, "", download_done},
        {"a known file deleted locally", false, true, "", download_done},
        {"a new path", false, false, "", download_done},
        {"an unknown file with the remote content", true, false, content, download_not_needed},
        {"a known file unchanged since the synchronisation", true, true, "synced", download_done},
    };
    for (const case_& c : table) {
        const std::string path = local_path("p.bin");
        // Each row starts from no file and no record, as the row before left the downloaded
        // content in place.
        std::filesystem::remove(path);
        doubles.trees->local_files.clear();
        if (c.exists) kestro_test::write_file(path, c.local);
        if (c.known) doubles.trees->local_files[path] = md5(c.local);
        clear_requests(*emulator);
        EXPECT_EQ(download(path, *file), c.result) << c.what;
        EXPECT_EQ(kestro_test::read_file(path), content) << c.what;
        EXPECT_EQ(requests_to(versions), 0) << c.what;
    }
}

TEST_P(BlockDownloadTest, CheckingVersionsAsksTheListEvenForAnUnchangedFile) {
    const std::string synced = random_content(5000, 16);
    const auto file = remote("v.bin", random_content(5000, 17), synced);
    const std::string path = local_file("v.bin", synced);
    doubles.trees->local_files[path] = md5(synced);
    clear_requests(*emulator);

    // Same situation as an unchanged local file elsewhere in these tests, where no list is asked
    // for; only the flag makes the difference.
    EXPECT_EQ(download(path, *file, true), download_done);
    EXPECT_GE(requests_to("GET /api/file/" + std::to_string(file->id) + "/versions"), 1);
}

TEST_P(BlockDownloadTest, WhenEveryConflictNameIsTakenTheFileStaysAndTheDownloadIsRefused) {
    const auto file = remote("full.txt", "remote");
    const std::string path = local_file("full.txt", "mine");
    doubles.trees->local_files[path] = md5("synced");
    // Every name of this second and of the next one, so that the clock may turn meanwhile.
    const std::time_t now = std::time(nullptr);
    for (const std::time_t second : {now, now + 1}) {
        // A conflict name is made from the time to the second, so the names can be taken in
        // advance only by computing them for the seconds in which the download may run.
        const std::string s = api_test::conflict_suffix_at(second);
        local_file("full " + s + ".txt", "taken");
        // The plain name and the numbers 2 to 10 make ten names for a second, twenty files over
        // the two seconds.
        for (int n = 2; n <= 10; ++n) local_file("full " + s + " (" + std::to_string(n) + ").txt", "taken");
    }

    // The result is the same as when a copy was made. The checks that follow tell the two apart:
    // the file is still in its place, and neither a change nor a removal of the record took place.
    EXPECT_EQ(download(path, *file), download_conflict_at_start);
    EXPECT_EQ(kestro_test::read_file(path), "mine");
    EXPECT_TRUE(doubles.changes->listed().empty());
    EXPECT_TRUE(doubles.trees->removed.empty());
}

TEST_P(BlockDownloadTest, ALocalChangeDuringTheTransferIsFoundAtTheEnd) {
    const std::string synced = random_content(100000, 18);
    const auto file = remote("late.bin", random_content(100000, 19), synced);
    const std::string path = local_file("late.bin", synced);
    doubles.trees->local_files[path] = md5(synced);
    int lookups = 0;
    doubles.trees->on_lookup = [&] {
        // The user saves while the blocks travel: the end step sees it.
        if (++lookups == 2) kestro_test::write_file(path, "saved meanwhile");
    };

    // The content arrived in full but is not installed over the edit. The result differs from that
    // of a conflict found at the start, and here the temporary file is kept.
    EXPECT_EQ(download(path, *file), download_failed);
    const auto copies = conflict_copies(local_root, "late");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(kestro_test::read_file(copies[0]), "saved meanwhile");
    EXPECT_TRUE(std::filesystem::exists(temporary(*file)));

    // The next attempt resumes from the temporary file and finds the path free.
    doubles.trees->on_lookup = nullptr;
    clear_requests(*emulator);
    EXPECT_EQ(download(path, *file), download_done);
    EXPECT_EQ(md5_of_file(path), file->hash);
    // The temporary file was already complete, so the next attempt installs it without fetching a
    // single range.
    EXPECT_TRUE(range_headers().empty());
}

TEST_P(BlockDownloadTest, AConflictCopyWhoseNameWouldBeTooLongStopsTheDownloadAndKeepsTheFile) {
    // The name has 244 characters, within the 255 a usual file system allows, but there is no room
    // left for the conflict word and the time that a copy's name adds.
    const std::string name = std::string(240, 'n') + ".txt";
    const auto file = remote(name, "remote");
    const std::string path = local_file(name, "mine");
    doubles.trees->local_files[path] = md5("synced");
    try {
        download(path, *file);
        ADD_FAILURE() << "no exception";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(e.code(), 8);
        // Innermost first: the failed rename is passed up through the conflict check to the
        // download, and is not turned into an ordinary result.
        EXPECT_EQ(api_test::call_stack(e),
                  (std::list<std::string>{"genericfilesystem::move_with_rename()", "apifunctions::handle_download_conflict()",
                                          "apifunctions::download_file_by_blocks()"}));
    }
    EXPECT_EQ(kestro_test::read_file(path), "mine");
    EXPECT_TRUE(doubles.changes->listed().empty());
}

TEST_P(BlockDownloadTest, ABrokenRegistryRefusesTheDownload) {
    const auto file = remote("r.bin", "remote");
    const std::string path = local_file("r.bin", "local");
    // With the record unreadable the client cannot tell an edit from an untouched file. It
    // refuses, and leaves the file where it is.
    doubles.trees->failing = true;
    EXPECT_EQ(download(path, *file), download_conflict_at_start);
    EXPECT_EQ(kestro_test::read_file(path), "local");
}

TEST_P(BlockDownloadTest, ARefusedVersionListRefusesTheDownloadAndKeepsTheFile) {
    const auto file = remote("l.bin", "remote", "older");
    const std::string path = local_file("l.bin", "local");
    doubles.trees->local_files[path] = md5("older");
    // The local content differs from the record, so the version list decides whether it may be
    // overwritten. When that request fails the question stays open, and the file is neither
    // replaced nor set aside.
    answer_once("/api/file/" + std::to_string(file->id) + "/versions", R"("status":500)");
    EXPECT_EQ(download(path, *file), download_conflict_at_start);
    EXPECT_EQ(kestro_test::read_file(path), "local");
    EXPECT_TRUE(conflict_copies(local_root, "l").empty());
}

// Each test above runs twice, once for each value of the parameter, and scheme_name supplies the
// ending that tells the two runs apart in the report.
INSTANTIATE_TEST_SUITE_P(Scheme, BlockDownloadTest, ::testing::Values(false, true), api_test::scheme_name);

}  // namespace
