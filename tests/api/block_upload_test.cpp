// Uploads by blocks against the emulator: the pre-check and the stream as they travel, a changed
// file sent as copy records around its new bytes, a cut-off session resumed from the platform's
// offset (the session and its caches kept through transport failures and cancellation, dropped
// on a refusal), the pre-check's refusals, the conflict check with the local content always
// kept, and the read-only destination that never loses a file on a failed look-up.
#include "api/apifunctions.h"
#include "api/block_readers.h"
#include "api/platform_configuration.h"
#include "api/support/block_support.h"
#include "api/upload_caches.h"
#include "api/upload_stream.h"

#include "core/digests.h"
#include "core/translations.h"
#include "database/threadcanceller.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "transfers/blockshandler.h"
#include "transfers/busy_paths_registry.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using api_test::add_fault;
using api_test::clear_requests;
using api_test::has_line;
using api_test::patched;
using api_test::random_content;

using api_test::md5;
using api_test::MiB;
using api_test::sub_block;

// Reads count bytes with the highest first, so 00 00 01 02 gives 258. The result holds 8 bytes at
// most, and at() throws on a body that is too short instead of reading past its end.
std::uint64_t read_be(const std::string& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// An upload stream read back from its bytes.
struct decoded_stream {
    // Stays -1 until decoded. 0 is a new file, whose header carries a name, and 1 is a change to a
    // file the platform already has.
    int type = -1;
    std::uint64_t id = 0;  // parent folder (type 0) or remote file (type 1), low 32 bits
    std::string name;
    std::string md5;
    std::uint64_t size = 0;
    // Offset of the first record: 33 bytes plus the name for type 0, 29 bytes for type 1.
    std::size_t header_length = 0;
    // Kind 2 copies a whole 1 MiB block and kind 1 copies a sub-block. The number says which one
    // to take from the old content, and the position where it goes in the new content.
    struct copy { int kind; std::uint32_t number; std::uint64_t position; };
    std::vector<copy> copies;
    struct add { std::uint64_t position; std::string data; };
    std::vector<add> adds;
    bool ended = false;  // the end byte came last
};

// Walks the header, then the records up to the end byte. The header is a type byte, a 4-byte id,
// for type 0 a 4-byte name length and the name, then 16 digest bytes and an 8-byte size. A body
// that stops without an end byte leaves ended false.
decoded_stream decode(const std::string& body) {
    decoded_stream out;
    std::size_t at = 0;
    out.type = static_cast<unsigned char>(body.at(0));
    out.id = read_be(body, 1, 4);
    at = 5;
    if (out.type == 0) {
        const std::size_t n = read_be(body, 5, 4);
        out.name = body.substr(9, n);
        at = 9 + n;
    }
    // The digest travels as 16 raw bytes. It is turned into lowercase hex here so that tests can
    // compare it with the text digests.
    for (int i = 0; i < 16; ++i) {
        static const char* hex = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(body.at(at + i));
        out.md5 += hex[byte >> 4];
        out.md5 += hex[byte & 15];
    }
    out.size = read_be(body, at + 16, 8);
    // Steps over the 16 digest bytes and the 8 size bytes.
    at += 24;
    out.header_length = at;
    while (at < body.size()) {
        const int kind = static_cast<unsigned char>(body[at]);
        // Bytes after the end byte also leave ended false, so a test on ended covers both a
        // missing end and trailing data.
        if (kind == 0xFF) {
            out.ended = at + 1 == body.size();
            break;
        }
        if (kind == 1 || kind == 2) {
            // A copy record takes 13 bytes: the kind, a 4-byte number and an 8-byte position.
            out.copies.push_back({kind, static_cast<std::uint32_t>(read_be(body, at + 1, 4)), read_be(body, at + 5, 8)});
            at += 13;
        } else {
            // An add record has a 13-byte head as well, the kind, an 8-byte position and a 4-byte
            // length, followed by its data. If the body ends early, substr returns what is there
            // and the loop stops with ended false.
            const std::uint64_t length = read_be(body, at + 9, 4);
            out.adds.push_back({read_be(body, at + 1, 8), body.substr(at + 13, length)});
            at += 13 + length;
        }
    }
    return out;
}

// The records of the ranges and the end byte, built from their definition.
std::string records(const std::string& content, const std::vector<byte_range>& ranges) {
    // Only add records are written, so the result matches a real stream only when its plan copies
    // nothing from an older version.
    std::string out;
    for (const byte_range& r : ranges) {
        out.push_back('\0');
        // Position in 8 bytes and length in 4, highest byte first, in the order decode reads them.
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((r.first >> (8 * i)) & 0xFF));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((r.length() >> (8 * i)) & 0xFF));
        out += content.substr(r.first, r.length());
    }
    out.push_back(static_cast<char>(0xFF));
    return out;
}

// Fixture shared by the upload tests. It wraps the client call, turns its exceptions into codes
// and gives access to the traces an upload leaves: the local caches, the logged requests and the
// platform's sessions. Three outcomes must be kept apart: a file, a null result without an
// exception, and a thrown code.
class BlockUploadTest : public api_test::BlockTransferTest {
protected:
    void TearDown() override {
        // The published configuration outlives a test, so the one ReadOnlyDestinationTest installs
        // has to be withdrawn before the next test starts.
        publish_public_config(nullptr);
        BlockTransferTest::TearDown();
    }
    // -1 stands for the root folder, since a default argument cannot name the fixture's root
    // member.
    std::unique_ptr<FileInfo> upload(const std::string& path, std::int64_t parent = -1, bool check_versions = false) {
        return client.upload_file_by_blocks(path, parent == -1 ? root : parent, 1, check_versions);
    }
    // The code of the tessalyexception the upload throws; -1 without one.
    int upload_code(const std::string& path, std::int64_t parent = -1) {
        // The returned file is dropped, so -1 covers both a finished upload and a null result.
        // Tests that must tell these apart call upload directly. last_error keeps its previous
        // value when nothing is thrown.
        try {
            upload(path, parent);
        } catch (const tessalyexception& e) {
            last_error = e;
            return e.code();
        }
        return -1;
    }
    // Derives the cache paths from the file as it is now: name, size, digest and parent make the
    // key. Call it while the file still holds the content that was uploaded, because after an edit
    // it points to other caches.
    upload_caches caches_of(const std::string& path, std::int64_t parent = -1) {
        const std::string content = kestro_test::read_file(path);
        return upload_caches(upload_key(std::filesystem::path(path).filename().string(), content.size(), md5(content),
                                        parent == -1 ? root : parent));
    }
    // True as soon as one of the two files is there, so a false result means both are gone.
    bool caches_exist(const upload_caches& caches) {
        return std::filesystem::exists(caches.header_path) || std::filesystem::exists(caches.offsets_path);
    }
    // Returns the upload PUTs in the order logged. The log keeps growing until clear_requests, so
    // a test that counts the PUTs of one attempt clears it first.
    std::vector<api_test::logged_request> puts() {
        std::vector<api_test::logged_request> out;
        for (const auto& r : api_test::requests(*emulator))
            if (r.method == "PUT" && r.target.rfind("/api/sync/upload/", 0) == 0) out.push_back(r);
        return out;
    }
    // Bytes the platform holds in the session of that key; -1 when it has none.
    long long session_length(const std::string& key) {
        const QJsonObject sessions = api_test::control_json(*emulator, "GET", "sessions");
        const QJsonValue value = sessions.value(QString::fromStdString(key));
        // A session that holds nothing gives 0, which is different from the -1 of a missing one.
        return value.isUndefined() ? -1 : static_cast<long long>(value.toDouble());
    }
    // The next attempt abandons the session (DELETE, caches gone, nothing sent), the one after
    // starts a new session that brings the file.
    void expect_abandoned_then_uploaded(const std::string& path, const std::string& key, const upload_caches& caches,
                                        const std::string& content) {
        // Without this, a DELETE logged by an earlier attempt could pass for the one expected
        // here.
        clear_requests(*emulator);
        // Dropping the session ends this attempt with neither a file nor an exception. The new
        // stream is left to the next call.
        EXPECT_FALSE(upload(path));
        EXPECT_TRUE(called("DELETE /api/sync/upload/" + key));
        EXPECT_FALSE(caches_exist(caches));
        const auto file = upload(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(remote_content(file->id), content);
    }
    // Looks for an exact "METHOD target" text, so the key in the target has to be complete.
    bool called(const std::string& call) {
        const auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    // The exception most recently caught by upload_code, kept for checks on its message, details
    // and call stack.
    tessalyexception last_error;
};

TEST_P(BlockUploadTest, ANewFileTravelsAsPreCheckThenOneStreamOfExactLength) {
    const std::string content = random_content(3 * MiB + 100, 1);
    const std::string path = local_file("new.bin", content);
    const upload_caches caches = caches_of(path);
    // Name, size, digest and parent make the key that the pre-check sends as its task and the PUT
    // carries in its target.
    const std::string key = upload_key("new.bin", content.size(), md5(content), root);

    const auto file = upload(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, md5(content));
    EXPECT_EQ(remote_content(file->id), content);
    EXPECT_FALSE(caches_exist(caches));

    const auto log = api_test::requests(*emulator);
    const auto check = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.target == "/api/sync/check"; });
    ASSERT_NE(check, log.end());
    // The body is compared as text, so the order of the fields matters, as do the quotes around
    // the parent folder and the size.
    EXPECT_EQ(check->body, R"({"md5":")" + md5(content) + R"(","task":")" + key + R"(","parentFolder":")" +
                               std::to_string(root) + R"(","name":"new.bin","size":")" +
                               std::to_string(content.size()) + R"("})");
    const auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    const auto& put = sent[0];
    EXPECT_EQ(put.target, "/api/sync/upload/" + key);
    // An upload PUT identifies itself by a Token line and must not carry an Authorization line.
    EXPECT_EQ(lines_named(put, "Authorization").size(), 0u);
    ASSERT_EQ(lines_named(put, "Token").size(), 1u);
    EXPECT_EQ(lines_named(put, "Content-Type"), std::vector<std::string>{"Content-Type: application/octet-stream"});
    // The announced length has to count the header, the record heads and the end byte as well as
    // the content.
    EXPECT_EQ(lines_named(put, "Content-Length"),
              std::vector<std::string>{"Content-Length: " + std::to_string(put.body.size())});

    const decoded_stream stream = decode(put.body);
    EXPECT_EQ(stream.type, 0);
    // The header has only 4 bytes for the id, so just the low 32 bits can be compared.
    EXPECT_EQ(stream.id, static_cast<std::uint64_t>(root) & 0xFFFFFFFFu);
    EXPECT_EQ(stream.name, "new.bin");
    EXPECT_EQ(stream.md5, md5(content));
    EXPECT_EQ(stream.size, content.size());
    EXPECT_TRUE(stream.copies.empty());
    EXPECT_TRUE(stream.ended);
    // Each add must start where the previous one stopped, which rules out gaps, overlaps and
    // records out of order.
    std::string rebuilt;
    for (const auto& add : stream.adds) {
        EXPECT_EQ(add.position, rebuilt.size());
        rebuilt += add.data;
    }
    EXPECT_EQ(rebuilt, content);
}

TEST_P(BlockUploadTest, AChangedFileSendsCopyRecordsAroundItsNewBytes) {
    const std::string old_content = random_content(5 * MiB, 2);
    const auto remote = put_remote(root, "doc.bin", old_content);
    // The edit starts 10 bytes into sub-block 35, which is sub-block 3 of block 2. Its 6 bytes
    // stay inside that sub-block, so every other one is unchanged.
    const std::string new_content = patched(old_content, (2 * 16 + 3) * sub_block + 10, "edited");
    const std::string path = local_file("doc.bin", new_content);
    // Records the old digest as the last synchronised state, which makes this an edit of a known
    // file.
    doubles.trees->remote_files[path] = md5(old_content);
    clear_requests(*emulator);

    const auto file = upload(path);
    ASSERT_TRUE(file);
    // The id stays the same because the file receives a new version instead of being created
    // again.
    EXPECT_EQ(file->id, remote->id);
    EXPECT_EQ(file->hash, md5(new_content));
    EXPECT_EQ(remote_content(file->id), new_content);

    const auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    const decoded_stream stream = decode(sent[0].body);
    EXPECT_EQ(stream.type, 1);
    EXPECT_EQ(stream.id, static_cast<std::uint64_t>(remote->id) & 0xFFFFFFFFu);
    EXPECT_EQ(stream.md5, md5(new_content));
    int block_copies = 0;
    int sub_block_copies = 0;
    for (const auto& copy : stream.copies) {
        if (copy.kind == 2) {
            ++block_copies;
            // Nothing moved in the file, so each block is copied back to the place it came from.
            // The sub-blocks below follow the same rule.
            EXPECT_EQ(copy.position, copy.number * MiB);
        } else {
            ++sub_block_copies;
            EXPECT_EQ(copy.position, copy.number * sub_block);
        }
    }
    // Four of the five blocks are untouched and copied whole. The edited block is split, and 15 of
    // its 16 sub-blocks are copied.
    EXPECT_EQ(block_copies, 4);
    EXPECT_EQ(sub_block_copies, 15);
    ASSERT_EQ(stream.adds.size(), 1u);
    // New data goes out by whole sub-blocks. The add starts at the sub-block's boundary, 10 bytes
    // before the edit, and carries the full sub-block for 6 changed bytes.
    EXPECT_EQ(stream.adds[0].position, (2 * 16 + 3) * sub_block);
    EXPECT_EQ(stream.adds[0].data, new_content.substr((2 * 16 + 3) * sub_block, sub_block));
    // 19 copy records of 13 bytes, one add head of 13 bytes, its data and the end byte.
    EXPECT_EQ(sent[0].body.size(), stream.header_length + 19 * 13 + 13 + sub_block + 1);
}

TEST_P(BlockUploadTest, TheFileIsReadOnceToTakeItsDigestAndBlockDigests) {
    // A new file, and an edit of a synchronised one: one read gives the digest the pre-check
    // sends and the block digests the plan compares.
    struct row {
        const char* name;
        // When true, an older version is put on the platform and recorded as synchronised, so the
        // upload has block digests to compare with.
        bool on_platform;
    };
    for (const row& r : {row{"fresh.bin", false}, row{"compared.bin", true}}) {
        SCOPED_TRACE(r.name);
        const std::string old_content = random_content(3 * MiB + 100, 21);
        const std::string content = patched(old_content, 2 * MiB + 9, "edit");
        if (r.on_platform) put_remote(root, r.name, old_content);
        const std::string path = local_file(r.name, content);
        if (r.on_platform) doubles.trees->remote_files[path] = md5(old_content);
        // The counter is never reset here, so only its growth during this upload counts.
        const std::uint64_t reads = file_digest_reads();

        const auto file = upload(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(remote_content(file->id), content);
        EXPECT_EQ(file_digest_reads() - reads, 1u);
    }
}

TEST_P(BlockUploadTest, ACutOffUploadResumesFromThePlatformsOffset) {
    const std::size_t name_length = std::string("cut0.bin").size();
    // 33 is the type (1), the id (4), the name length (4), the digest (16) and the size (8). With
    // the 8 characters of "cut0.bin" the header is 41 bytes, and the same holds for every row
    // because the names have equal length.
    const std::size_t header = 33 + name_length;
    struct case_ {
        const char* what;
        std::size_t offset;
    };
    // An add record carries up to 1 MiB after its 13-byte head, so header + 13 + MiB is exactly
    // where the second record begins. The next two offsets fall in that record's data and in its
    // head, and 7 falls inside the 41-byte header.
    const std::vector<case_> table{
        {"at a record boundary", header + 13 + MiB},
        {"inside a record's data", header + 13 + MiB + 13 + 500},
        {"inside a record's head", header + 13 + MiB + 5},
        {"inside the header", 7},
    };
    int n = 0;
    for (const case_& c : table) {
        SCOPED_TRACE(c.what);
        const std::string name = "cut" + std::to_string(n++) + ".bin";
        const std::string content = random_content(3 * MiB + 100, 10 + n);
        const std::string path = local_file(name, content);
        const std::string key = upload_key(name, content.size(), md5(content), root);
        const upload_caches caches = caches_of(path);
        // The fault applies once, so the first PUT is cut after that many bytes and the following
        // attempts go through.
        add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"cut_request":)" +
                                 std::to_string(c.offset) + "}");

        // A connection lost during the sending is thrown with code 0.
        EXPECT_EQ(upload_code(path), 0);
        ASSERT_TRUE(std::filesystem::exists(caches.header_path));
        ASSERT_TRUE(std::filesystem::exists(caches.offsets_path));
        const std::string cached = kestro_test::read_file(caches.header_path);
        const auto adds = jsonparsing::get_offsets_from_text(kestro_test::read_file(caches.offsets_path));
        ASSERT_TRUE(adds);
        // Rebuilds the full stream from the two caches: the header bytes as saved, then the
        // records of the saved ranges. The resumed PUT is compared with the tail of this text.
        const std::string whole = cached + records(content, blockshandler::get_add_ranges(*adds));

        if (c.offset < header) {
            // The platform holds less than the header: the session cannot go on, a new one
            // starts afresh and the file still arrives.
            EXPECT_EQ(session_length(key), static_cast<long long>(c.offset));
            expect_abandoned_then_uploaded(path, key, caches, content);
            continue;
        }
        // The platform keeps exactly the bytes that arrived, even in the middle of a record, and
        // the resume starts from this count.
        EXPECT_EQ(session_length(key), static_cast<long long>(c.offset));
        clear_requests(*emulator);
        const auto file = upload(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(remote_content(file->id), content);
        const auto sent = puts();
        ASSERT_EQ(sent.size(), 1u);
        // Only the missing tail travels, without a second header.
        EXPECT_EQ(sent[0].body.size(), whole.size() - c.offset);
        // A plain comparison, because EXPECT_EQ would print both bodies of several megabytes on a
        // mismatch.
        EXPECT_TRUE(sent[0].body == whole.substr(c.offset));
        EXPECT_FALSE(caches_exist(caches));
        EXPECT_EQ(session_length(key), -1);
    }
}

// A short stream's caches are written only when its sending ends without a file, and it still
// resumes from the platform's offset then; a long one writes them before it goes.
TEST_P(BlockUploadTest, AShortStreamWritesItsCachesOnlyWhenItsSendingEndsWithoutAFile) {
    struct case_ {
        const char* what;
        std::size_t size;
        bool cut;
        // Counts cache files. An attempt that saves its state writes two, the header and the
        // offsets.
        int written_by_first_attempt;
    };
    // The short stream sent whole is the only row that writes nothing. A long stream writes both
    // files even when it succeeds, and removes them afterwards.
    const std::vector<case_> table{
        {"short, sent whole", 300000, false, 0},
        {"short, cut off", 300000, true, 2},
        {"long, sent whole", 2 * MiB + 100, false, 2},
        {"long, cut off", 2 * MiB + 100, true, 2},
    };
    int n = 0;
    for (const case_& c : table) {
        SCOPED_TRACE(c.what);
        const std::string name = "short" + std::to_string(n++) + ".bin";
        const std::string content = random_content(c.size, 60 + n);
        const std::string path = local_file(name, content);
        const std::string key = upload_key(name, content.size(), md5(content), root);
        const upload_caches caches = caches_of(path);
        // The cut falls 1000 bytes into the data of the first record. That is past the header, so
        // the session can be resumed.
        const std::size_t offset = 33 + name.size() + 13 + 1000;
        if (c.cut)
            add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"cut_request":)" +
                                     std::to_string(offset) + "}");
        // files_written counts across all uploads, so the test compares its value before and
        // after.
        const int written_before = upload_caches::files_written();
        if (!c.cut) {
            const auto file = upload(path);
            ASSERT_TRUE(file);
            EXPECT_EQ(remote_content(file->id), content);
            EXPECT_EQ(upload_caches::files_written() - written_before, c.written_by_first_attempt);
            EXPECT_FALSE(caches_exist(caches));
            continue;
        }
        EXPECT_EQ(upload_code(path), 0);
        // The short stream is written at this point because its sending ended without a file.
        // Without these caches the resume below would have nothing to rebuild its stream from.
        EXPECT_EQ(upload_caches::files_written() - written_before, c.written_by_first_attempt);
        ASSERT_TRUE(std::filesystem::exists(caches.header_path));
        ASSERT_TRUE(std::filesystem::exists(caches.offsets_path));
        EXPECT_EQ(session_length(key), static_cast<long long>(offset));
        clear_requests(*emulator);
        const auto file = upload(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(remote_content(file->id), content);
        const auto sent = puts();
        ASSERT_EQ(sent.size(), 1u);
        // The header, one record per MiB begun, the end byte.
        const std::size_t whole = 33 + name.size() + 13 * ((c.size + MiB - 1) / MiB) + c.size + 1;
        // For 300000 bytes there is one record head of 13 bytes, and for 2 MiB + 100 there are
        // three. What the platform already holds is taken off the total.
        EXPECT_EQ(sent[0].body.size(), whole - offset);
        EXPECT_FALSE(caches_exist(caches));
    }
}

// Killed while its short stream travels, the program leaves a session without caches: the next
// attempt drops that session and the one after sends the file whole.
TEST_P(BlockUploadTest, AShortStreamCutOffWithoutCachesIsSentAgainWhole) {
    const std::string content = random_content(200000, 70);
    const std::string path = local_file("killed.bin", content);
    const std::string key = upload_key("killed.bin", content.size(), md5(content), root);
    const upload_caches caches = caches_of(path);
    // 5000 bytes are well past the header, so this session could be resumed if its caches were
    // there.
    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"cut_request":5000})");
    EXPECT_EQ(upload_code(path), 0);
    ASSERT_EQ(session_length(key), 5000);
    // The cut-off attempt has saved its caches, so they are removed by hand to reach the state a
    // killed program leaves.
    caches.remove();
    expect_abandoned_then_uploaded(path, key, caches, content);
    EXPECT_EQ(session_length(key), -1);
}

TEST_P(BlockUploadTest, ASessionSurvivesACancellationAndAFailedResumeButNotARefusal) {
    const std::string content = random_content(2 * MiB + 7, 20);
    const std::string path = local_file("keep.bin", content);
    const std::string key = upload_key("keep.bin", content.size(), md5(content), root);
    const upload_caches caches = caches_of(path);
    // 100000 bytes go beyond the header, which leaves a session that can be resumed for the steps
    // below.
    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"cut_request":100000})");
    EXPECT_EQ(upload_code(path), 0);

    // Cancelled during the resume: kept.
    const int me = threadcanceller::current_thread_id();
    // The hook fires when the upload consults the trees, which places the cancellation inside the
    // attempt instead of before it.
    doubles.trees->on_lookup = [me] { threadcanceller::instance()->cancel_thread(me, "test"); };
    EXPECT_EQ(upload_code(path), 5);
    // Left in place, the hook would cancel the following attempts too.
    doubles.trees->on_lookup = nullptr;
    EXPECT_TRUE(caches_exist(caches));
    EXPECT_EQ(session_length(key), 100000);

    // A server error on the resume is no file and no reason to give up.
    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"status":500})");
    clear_requests(*emulator);
    // On a resume a 500 gives a null result. On the first sending of a stream it is thrown with
    // code 0, as the next test shows.
    EXPECT_FALSE(upload(path));
    EXPECT_FALSE(called("DELETE /api/sync/upload/" + key));
    EXPECT_TRUE(std::filesystem::exists(caches.header_path));
    EXPECT_TRUE(std::filesystem::exists(caches.offsets_path));

    // The platform says the session is gone: caches and session are dropped.
    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"status":404})");
    // The 404 is used up by the first attempt inside the helper, which then drops the session. The
    // second attempt meets no fault.
    expect_abandoned_then_uploaded(path, key, caches, content);
}

TEST_P(BlockUploadTest, AWholeUploadRefusedDropsItsSessionAndAServerErrorKeepsIt) {
    const std::string content = random_content(100000, 21);
    const std::string path = local_file("refused.bin", content);
    const std::string key = upload_key("refused.bin", content.size(), md5(content), root);
    const upload_caches caches = caches_of(path);
    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"status":500})");
    EXPECT_EQ(upload_code(path), 0);
    // The exception's message is the HTTP status itself, in digits.
    EXPECT_EQ(last_error.message(), "500");
    EXPECT_TRUE(caches_exist(caches));

    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"status":403})");
    clear_requests(*emulator);
    // Unlike the 500, a 403 is a final answer: it is thrown as code 6, the caches go and the
    // session is deleted on the platform.
    EXPECT_EQ(upload_code(path), 6);
    EXPECT_EQ(api_test::call_stack(last_error).back(), "apifunctions::upload_file_by_blocks()");
    EXPECT_FALSE(caches_exist(caches));
    EXPECT_TRUE(called("DELETE /api/sync/upload/" + key));
}

TEST_P(BlockUploadTest, AnEmptySessionIsDroppedAndTheUploadStartsAfresh) {
    const std::string content = random_content(50000, 22);
    const std::string path = local_file("fresh.bin", content);
    const std::string key = upload_key("fresh.bin", content.size(), md5(content), root);
    // Makes the pre-check announce an unfinished session with 0 bytes received. There is nothing
    // to resume from, not even a header.
    add_fault(*emulator, R"({"method":"POST","path":"/api/sync/check","times":1,"status":206,)"
                         R"("body":{"task":{"length":0}}})");
    const auto file = upload(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(remote_content(file->id), content);
    const auto all = calls();
    const auto drop = std::find(all.begin(), all.end(), "DELETE /api/sync/upload/" + key);
    const auto put = std::find(all.begin(), all.end(), "PUT /api/sync/upload/" + key);
    EXPECT_NE(drop, all.end());
    // The order matters because both calls use the same key: a DELETE after the PUT would hit the
    // new session.
    EXPECT_LT(drop, put);
}

TEST_P(BlockUploadTest, ThePreChecksRefusalsAndFailures) {
    const std::string content = random_content(1000, 23);
    const std::string path = local_file("p.bin", content);
    struct case_ {
        int status;
        int code;
        const char* message;
    };
    // Each of these statuses has its own code and message, so a caller can tell a lack of rights
    // from a lock, a full storage or a refused name.
    const std::vector<case_> table{
        {403, 6, "check_file_state permission denied"},
        {423, 9, "check_file_state remote element locked"},
        {507, 10, "check_file_state insufficient remote storage"},
        {422, 11, "check_file_state invalid remote name"},
    };
    for (const case_& c : table) {
        add_fault(*emulator, R"({"method":"POST","path":"/api/sync/check","times":1,"status":)" +
                                 std::to_string(c.status) + "}");
        EXPECT_EQ(upload_code(path), c.code) << c.status;
        EXPECT_EQ(last_error.message(), c.message);
    }
    // The 507 is provoked again because last_error now holds the 422 of the last row.
    add_fault(*emulator, R"({"method":"POST","path":"/api/sync/check","times":1,"status":507})");
    upload_code(path);
    ASSERT_TRUE(last_error.details());
    // The details carry the size of the file that did not fit.
    EXPECT_EQ(last_error.details()->get<std::uint64_t>("ex_file_size"), content.size());

    kestro_test::log_capture log;
    add_fault(*emulator, R"({"method":"POST","path":"/api/sync/check","times":1,"status":500})");
    // A status without a code of its own gives a null result and an error line, not an exception.
    // No stream was prepared, so no cache is left either.
    EXPECT_FALSE(upload(path));
    EXPECT_TRUE(has_line(log.text(), "ERROR", "[API] check_file_state - Erreur inconnu"));
    EXPECT_FALSE(caches_exist(caches_of(path)));
}

TEST_P(BlockUploadTest, ContentThePlatformAlreadyHoldsIsNotSent) {
    const std::string content = random_content(4000, 24);
    const auto remote = put_remote(root, "same.bin", content);
    const std::string path = local_file("same.bin", content);
    clear_requests(*emulator);
    const auto file = upload(path);
    ASSERT_TRUE(file);
    // The upload returns the file already on the platform, with its id, and sends no stream.
    EXPECT_EQ(file->id, remote->id);
    EXPECT_TRUE(puts().empty());
    EXPECT_FALSE(caches_exist(caches_of(path)));
}

// Zero bytes need no stream: the file is created by a POST to /api/file, which is the last call
// made.
TEST_P(BlockUploadTest, AnEmptyFileIsCreatedDirectly) {
    const std::string path = local_file("empty.txt", "");
    const auto file = upload(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 0u);
    EXPECT_EQ(calls().back(), "POST /api/file");
    EXPECT_TRUE(puts().empty());
}

// A file that grows while its stream is on its way (a program still writing it): what the stream
// read is the file as it was, which the file no longer is. The stream stops before its end, the
// session goes, and the platform holds nothing of it.
TEST_P(BlockUploadTest, AFileChangedWhileItsStreamTravelsIsNotSent) {
    // Larger than what the loopback socket takes while the platform waits before reading.
    const std::string content = random_content(24 * MiB, 40);
    const std::string path = local_file("growing.bin", content);
    // Computed from the original content, before the file grows, because this is the key the
    // upload works with.
    const std::string key = upload_key("growing.bin", content.size(), md5(content), root);
    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","stall":3,"times":1})");
    // The upload runs on another thread so that this one can change the file meanwhile. It also
    // writes last_error, which must not be read before get() returns.
    std::future<int> sending = std::async(std::launch::async, [&] { return upload_code(path); });
    const auto stream_begun = [&] {
        // Polls 600 times at 50 ms, so it waits about 30 seconds for the PUT to appear in the log.
        for (int i = 0; i < 600; ++i) {
            if (!puts().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // Kept in a variable and asserted only after get(), so that the upload has ended before the
    // test can return.
    const bool begun = stream_begun();
    {
        // The inner scope closes the file, so the added bytes are written out before the result is
        // awaited.
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << random_content(MiB, 41);
    }
    const int code = sending.get();
    ASSERT_TRUE(begun);
    EXPECT_EQ(code, upload_content_changed);
    const QJsonObject listed = api_test::emulator_tree(*emulator, root);
    for (const auto& file : listed["content"].toObject()["files"].toArray())
        EXPECT_NE(file.toObject()["name"].toString().toStdString(), "growing.bin");
    EXPECT_EQ(session_length(key), -1);
    // Built from the saved key. caches_of would read the grown file and look at the caches of
    // another key.
    EXPECT_FALSE(caches_exist(upload_caches(key)));
}

// The caller saw the file stand still, then a program emptied, rewrote or extended it before it
// was read: that read is not of the file the caller saw, so nothing of it goes to the platform.
TEST_P(BlockUploadTest, AFileChangedSinceItStoodStillIsNotSent) {
    struct row {
        const char* name;
        // seen is the content when the caller recorded the file's identity, and now is what
        // replaced it before the upload read it.
        std::string seen;
        std::string now;
    };
    // The rewritten file keeps its size, so comparing sizes alone would miss that row.
    const std::vector<row> rows = {
        {"emptied.bin", random_content(300 * 1024, 50), ""},
        {"rewritten.bin", random_content(300 * 1024, 51), random_content(300 * 1024, 52)},
        {"grown.bin", random_content(300 * 1024, 53), random_content(600 * 1024, 54)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = local_file(r.name, r.seen);
        // Taken before the rewrite and passed to the upload, which compares it with the file it
        // actually reads.
        const std::optional<file_identity> seen = identity_of_file(path);
        ASSERT_TRUE(seen);
        // Past the file clock's tick, as any write after the settle time is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kestro_test::write_file(path, r.now);
        clear_requests(*emulator);
        int code = -1;
        try {
            // Called directly because upload_code has no way to pass the identity.
            client.upload_file_by_blocks(path, root, 1, false, seen);
        } catch (const tessalyexception& e) {
            code = e.code();
        }
        EXPECT_EQ(code, upload_content_changed);
        EXPECT_TRUE(puts().empty());
        // Checked as well as the PUTs because an empty file is created by a direct POST, the way
        // the emptied row could otherwise reach the platform.
        for (const std::string& call : calls()) EXPECT_EQ(call.rfind("POST /api/file", 0), std::string::npos) << call;
        const QJsonObject listed = api_test::emulator_tree(*emulator, root);
        for (const auto& file : listed["content"].toObject()["files"].toArray())
            EXPECT_NE(file.toObject()["name"].toString().toStdString(), r.name);
        // Once it stands still again, the file as it is now is sent.
        const auto sent = client.upload_file_by_blocks(path, root, 1, false, identity_of_file(path));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->hash, md5(r.now));
    }
}

// A program writes one byte into a large file while the upload reads it for its digests, after
// the file stood still: the digests describe no content the file held as a whole, so nothing of
// it goes to the platform.
TEST_P(BlockUploadTest, AFileWrittenWhileItsDigestsAreReadIsNotSent) {
    const std::string path = local_file("large.bin", "");
    // Sparse: long to digest, nothing to write.
    std::filesystem::resize_file(path, 128 * MiB);
    // Taken after the resize, so the file matches this identity until the single byte is written
    // below.
    const std::optional<file_identity> settled = identity_of_file(path);
    ASSERT_TRUE(settled);
    // Past the file clock's tick, as any write after the settle time is.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clear_requests(*emulator);
    // A rise in this counter is the signal that the upload has begun to read the file.
    const std::uint64_t reads_before = file_digest_reads();
    std::future<int> sending = std::async(std::launch::async, [&] {
        try {
            client.upload_file_by_blocks(path, root, 1, false, settled);
        } catch (const tessalyexception& e) {
            return e.code();
        }
        return -1;
    });
    // Bounds the wait at 30 seconds, so an upload that never reads the file fails the test instead
    // of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (file_digest_reads() == reads_before && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    const bool reading = file_digest_reads() != reads_before;
    {
        // Opening for both reading and writing keeps the existing content. One byte changes at
        // offset 0 and the size stays at 128 MiB, so the size cannot reveal the change.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(0);
        file.put('x');
    }
    const int code = sending.get();
    // Asserted after get() for the sake of the message: without a read, the code below would say
    // nothing about a write during it.
    ASSERT_TRUE(reading) << "the file was never read";
    EXPECT_EQ(code, upload_content_changed);
    EXPECT_TRUE(puts().empty());
    const QJsonObject listed = api_test::emulator_tree(*emulator, root);
    for (const auto& file : listed["content"].toObject()["files"].toArray())
        EXPECT_NE(file.toObject()["name"].toString().toStdString(), "large.bin");
}

TEST_P(BlockUploadTest, CancellationBeforePlanningStopsTheUpload) {
    const std::string path = local_file("c.bin", random_content(5000, 25));
    const int me = threadcanceller::current_thread_id();
    // Cancels this thread when the upload looks into the trees, which happens before any plan is
    // made or byte sent.
    doubles.trees->on_lookup = [me] { threadcanceller::instance()->cancel_thread(me, "test"); };
    EXPECT_EQ(upload_code(path), 5);
    EXPECT_TRUE(puts().empty());
}

TEST_P(BlockUploadTest, ABusyCacheIsNotTouched) {
    const std::string path = local_file("b.bin", random_content(5000, 26));
    const upload_caches caches = caches_of(path);
    // Another holder takes the header cache's path first, so the upload cannot lock it. It gives
    // up with a null result and a log line instead of an exception.
    ASSERT_TRUE(busy_paths_registry::instance()->add_path(caches.header_path, 1));
    kestro_test::log_capture log;
    EXPECT_FALSE(upload(path));
    EXPECT_NE(log.text().find("impossible de verouiller le cache des headers lors de l'envoi"), std::string::npos);
    EXPECT_TRUE(puts().empty());
    // The registry is a single shared instance, so the path has to be released for later tests.
    busy_paths_registry::instance()->remove_path(caches.header_path);
}

TEST_P(BlockUploadTest, TheErrorLogOfAnUnreadableReplyKeepsNoSecret) {
    const std::string path = local_file("s.bin", random_content(5000, 27));
    // The reply claims success but its body describes no file, so it ends up in the error log. Its
    // two headers carry the values that must not appear there.
    add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","times":1,"status":200,)"
                         R"("body":{"error":"none"},"headers":[["Set-Cookie","session=s3cr3t"],["Token","t0k3n"]]})");
    kestro_test::log_capture log;
    EXPECT_FALSE(upload(path));
    const std::string text = log.text();
    // The header's name is still logged, with its value masked.
    EXPECT_NE(text.find("Set-Cookie: ***"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(text.find("t0k3n"), std::string::npos);
    // The client's own token, sent with the request, must stay out of the log as well.
    EXPECT_EQ(text.find(client.get_token()), std::string::npos);
    // No file: the session may still complete later.
    EXPECT_TRUE(caches_exist(caches_of(path)));
}

// --- Conflicts ---

TEST_P(BlockUploadTest, AKnownFileDeletedOnThePlatformIsNotSentAgainUnlessItsExtensionSaysSo) {
    // The two names differ in their extension, which alone decides whether a file missing on the
    // platform is sent again.
    for (const std::string name : {"gone.txt", "gone.4S"}) {
        const std::string path = local_file(name, "content of " + name);
        // The trees say the file was synchronised, but the platform has none by that name, so it
        // counts as deleted there.
        doubles.trees->remote_files[path] = md5("synced");
        if (name == "gone.txt") {
            // Code 16 stops the upload before any stream.
            EXPECT_EQ(upload_code(path), 16);
            EXPECT_TRUE(puts().empty());
        } else {
            EXPECT_TRUE(upload(path)) << name;
        }
    }
}

TEST_P(BlockUploadTest, ALocalOlderVersionAsksForTheDownloadInstead) {
    const std::string older = random_content(3000, 28);
    const auto remote = put_remote(root, "v.bin", older);
    // Puts a second version over the first, so the local content equals a past version and not the
    // current one.
    put_remote(root, "v.bin", random_content(3000, 29));
    const std::string path = local_file("v.bin", older);
    doubles.trees->remote_files[path] = md5(older);

    EXPECT_EQ(upload_code(path), 17);
    ASSERT_EQ(doubles.events->added.size(), 1u);
    // An event of type 3 is queued for the remote file and its parent folder, in place of the
    // upload.
    EXPECT_EQ(doubles.events->added[0].getType(), 3);
    EXPECT_EQ(doubles.events->added[0].targetId, remote->id);
    EXPECT_EQ(doubles.events->added[0].parentId, root);
    EXPECT_TRUE(doubles.events->checks[0]);
    // The upload itself leaves the local file as it was.
    EXPECT_EQ(kestro_test::read_file(path), older);
    EXPECT_TRUE(puts().empty());
}

TEST_P(BlockUploadTest, BothSidesChangedKeepsTheLocalContentAsAConflictCopy) {
    struct case_ {
        const char* what;
        // Whether the trees hold a digest for the remote file. This decides between code 17 and
        // code 5, while the local content is kept the same way in both cases.
        bool known;
        int code;
    };
    for (const case_& c : std::vector<case_>{{"changed since the synchronisation", true, 17},
                                              {"unknown to the synchronisation", false, 5}}) {
        SCOPED_TRACE(c.what);
        const std::string name = c.known ? "both.txt" : "new.txt";
        put_remote(root, name, "platform side");
        const std::string path = local_file(name, "local side");
        if (c.known) doubles.trees->remote_files[path] = md5("synced");
        // The recorded local digest differs from the file's real one, so the local side counts as
        // changed.
        doubles.trees->local_files[path] = md5("synced");

        EXPECT_EQ(upload_code(path), c.code);
        // The original name is free again because the content now lives in the conflict copy.
        EXPECT_FALSE(std::filesystem::exists(path));
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(local_root)) {
            const std::string found = entry.path().filename().string();
            // Drops the 4 characters of ".txt" and expects a space next, so "both.txt" must have
            // become a name starting with "both ".
            if (found.rfind(name.substr(0, name.size() - 4) + " ", 0) == 0) {
                ++copies;
                EXPECT_EQ(kestro_test::read_file(entry.path().string()), "local side");
            }
        }
        EXPECT_EQ(copies, 1);
        // The trees forget the original path, which no longer exists on disk.
        EXPECT_EQ(doubles.trees->removed.back(), path);
        EXPECT_TRUE(puts().empty());
    }
}

TEST_P(BlockUploadTest, ChecksThatDropTheUpload) {
    kestro_test::log_capture log;
    // The path given is the synchronised base folder itself, so the upload is dropped with a FATAL
    // line and a null result.
    EXPECT_FALSE(upload(local_root));
    EXPECT_TRUE(has_line(log.text(), "FATAL",
                         "[API] lors de la g\xc3\xa9n\xc3\xa9ration des conflits, le path correspond a un dossier de base"));

    const std::string path = local_file("x.bin", "x");
    // Makes the tree look-ups fail. The upload then gives a null result instead of going on
    // without knowing the file's state.
    doubles.trees->failing = true;
    EXPECT_FALSE(upload(path));
    doubles.trees->failing = false;

    // Both look-ups (by the task's root, then by the parent folder) are refused. They are made
    // for a file the last synchronisation knew; a new one goes by the pre-check's answer.
    doubles.trees->remote_files[path] = md5("x");
    // times is 2 because each of the two look-ups must receive its own 403. With a single one, the
    // second would be answered normally.
    add_fault(*emulator, R"({"path":"/api/path","times":2,"status":403})");
    EXPECT_EQ(upload_code(path), 6);
    EXPECT_EQ(last_error.message(), "Probl\xc3\xa8me de droits");
    EXPECT_TRUE(puts().empty());
    // Whatever the refusal, the local file keeps its content.
    EXPECT_EQ(kestro_test::read_file(path), "x");
}

// --- A destination the user may only read (the platform's rights feature off) ---

class ReadOnlyDestinationTest : public BlockUploadTest {
protected:
    // Builds a space owned by another user in which the test's user has only the read right, and
    // publishes a configuration with rights off. The trees are then pointed at this space as the
    // remote root. The base SetUp comes first because it prepares the emulator and the doubles
    // used here, and the inherited TearDown withdraws the configuration.
    void SetUp() override {
        BlockUploadTest::SetUp();
        auto config = std::make_shared<publicconfig>();
        config->rights = false;
        publish_public_config(config);
        const QJsonObject space = api_test::control_json(
            *emulator, "POST", "spaces",
            R"({"name":"Team","owner":"bob","kind":"shared","members":{"alice":{"can_read":true}}})");
        team = static_cast<std::int64_t>(space.value("id").toDouble());
        doubles.trees->remote_root_id = team;
        doubles.trees->folder_ids[local_root] = team;
    }
    // Id of the shared space. The tests pass it as the parent, in place of root.
    std::int64_t team = 0;
};

TEST_P(ReadOnlyDestinationTest, AChangedFileTheTeamHoldsIsDownloadedAgainFirst) {
    // The owner creates the file, since the test's user may not write in this space.
    const auto made = emulator->as_user("bob", "POST", "/api/file",
                                        R"({"name":"ro.txt","hash":"d41d8cd98f00b204e9800998ecf8427e","parent_id":")" +
                                            std::to_string(team) + R"("})");
    ASSERT_EQ(made.status, 201) << made.body;
    const std::int64_t id = static_cast<std::int64_t>(
        QJsonDocument::fromJson(QByteArray::fromStdString(made.body)).object().value("id").toDouble());
    const std::string path = local_file("ro.txt", "changed locally");
    // The recorded digest is the one the platform holds, so only the local side has changed.
    doubles.trees->remote_files[path] = "d41d8cd98f00b204e9800998ecf8427e";

    // Code 7 means the upload was stopped because the destination is read-only. Both tests of this
    // fixture expect it, whatever becomes of the file.
    EXPECT_EQ(upload_code(path, team), 7);
    // The event goes to the front of the queue, ahead of the work already waiting.
    ASSERT_EQ(doubles.events->pushed_front.size(), 1u);
    const RemoteEventEntity& event = doubles.events->pushed_front[0];
    EXPECT_EQ(event.getType(), 3);
    EXPECT_EQ(event.targetId, id);
    EXPECT_EQ(event.parentId, team);
    EXPECT_TRUE(event.priority);
    EXPECT_FALSE(event.reportTransfer);
    EXPECT_TRUE(event.engineFlag3);
    EXPECT_TRUE(event.engineFlag6);
    // The edit is still on disk when the upload returns, because only an event has been queued.
    EXPECT_EQ(kestro_test::read_file(path), "changed locally");
}

TEST_P(ReadOnlyDestinationTest, AFileThePlatformLacksGoesToTheRecycleBinOnlyAfterANotFound) {
    const std::string path = local_file("lost.txt", "mine");
    // Two look-ups pass (the conflict check's), the read-only one fails: the file stays.
    add_fault(*emulator, R"({"path":"/api/path","times":2})");
    // The rule above has no status, so it lets two requests through and is used up. This one then
    // strikes the third look-up.
    add_fault(*emulator, R"({"path":"/api/path","times":1,"status":500})");
    EXPECT_EQ(upload_code(path, team), 7);
    // A 500 does not prove that the platform lacks the file, so the local one stays.
    EXPECT_EQ(kestro_test::read_file(path), "mine");
    EXPECT_TRUE(doubles.events->pushed_front.empty());

    // No fault is left, so the platform really answers that it has no such file. Only then is the
    // local one taken away, with the same code 7.
    EXPECT_EQ(upload_code(path, team), 7);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(puts().empty());
}

// Runs each upload test once per parameter value, with scheme_name supplying the suffix that tells
// the two runs apart.
INSTANTIATE_TEST_SUITE_P(Scheme, BlockUploadTest, ::testing::Values(false, true), api_test::scheme_name);
// The read-only tests run with the single value false. BlockUploadTest's own tests are not
// repeated under this fixture.
INSTANTIATE_TEST_SUITE_P(Scheme, ReadOnlyDestinationTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
