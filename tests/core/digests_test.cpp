/*
 * Checks md5_hex against known digests, then checks md5_of_file against md5_hex, and makes sure
 * that md5_of_file returns an empty string in each failure case tried here. A missing file must
 * leave the log empty, while a failed open, a failed read or a directory must leave an [ERROR]
 * line. The failure tests that inject a fault do so for one path before the call, and LogCapture
 * is created before md5_of_file runs so that its text holds what the call logged.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <string>

#include "core/digests.h"
#include "core/logger.h"
#include "core/translations.h"
#include "platform/file.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace {

using kestro_test::pseudo_random_bytes;
using kestro_test::read_file;
using kestro_test::write_file;

namespace fs = std::filesystem;

using LogCapture = kestro_test::log_capture;

// Digest of zero bytes, so an empty file that was read correctly differs from a failure, which
// gives an empty string.
const std::string k_md5_empty = "d41d8cd98f00b204e9800998ecf8427e";


// The real texts, so that log lines carry their arguments.
class DigestsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        translations::instance()->load();
        logger::destroy_instance();  // its language line goes to the console, not a capture
    }
    std::string dir = kestro_test::make_temp_dir("digests");
};

TEST_F(DigestsTest, Md5OfBuffers) {
    EXPECT_EQ(md5_hex("", 0), k_md5_empty);
    EXPECT_EQ(md5_hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    const std::string quick = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(md5_hex(quick.data(), quick.size()), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(DigestsTest, Md5OfFilesAroundTheChunkSize) {
    const std::string empty = dir + "/empty";
    write_file(empty, "");
    EXPECT_EQ(md5_of_file(empty), k_md5_empty);

    // One byte below, at and above 524288, then 3 * 524288 + 17 = 1572881, which leaves a
    // remainder of 17 bytes. md5_hex takes the whole buffer in one call and serves as the
    // reference.
    for (std::size_t size : {std::size_t{1}, std::size_t{524287}, std::size_t{524288},
                             std::size_t{524289}, std::size_t{3 * 524288 + 17}}) {
        const std::string data = pseudo_random_bytes(size, static_cast<unsigned>(size));
        const std::string path = dir + "/f" + std::to_string(size);
        write_file(path, data);
        EXPECT_EQ(md5_of_file(path), md5_hex(data.data(), data.size())) << size;
    }
}

TEST_F(DigestsTest, Md5OfMissingFileIsEmptyAndSilent) {
    LogCapture log;
    EXPECT_EQ(md5_of_file(dir + "/missing"), "");
    EXPECT_EQ(log.text(), "");
}

TEST_F(DigestsTest, Md5OfUnopenableFileLogsAndIsEmpty) {
    const std::string path = dir + "/locked";
    write_file(path, "data");
    plat::file_faults::inject(path, plat::file_faults::operation::open,
                              plat::file_error::access_denied);
    LogCapture log;
    EXPECT_EQ(md5_of_file(path), "");
    const std::string text = log.text();
    EXPECT_NE(text.find("[ERROR] : [Mis] fina=\"" + path +
                        "\" Impossible d'ouvrir le fichier pour calculer son hash md5"),
              std::string::npos)
        << text;
}

TEST_F(DigestsTest, Md5ReadFailureLogsAndIsEmpty) {
    const std::string path = dir + "/bad";
    write_file(path, pseudo_random_bytes(2 * 524288, 7));
    plat::file_faults::inject(path, plat::file_faults::operation::read,
                              plat::file_error::read_fault, 524288);
    LogCapture log;
    EXPECT_EQ(md5_of_file(path), "");
    // A folder exists but cannot be read as a file.
    EXPECT_EQ(md5_of_file(dir), "");
    const std::string text = log.text();
    for (const std::string& name : {path, dir}) {
        const std::string expected = translations::instance()->tr("TL2_READINGFORMD5_ERROR", name);
        EXPECT_NE(text.find("[ERROR] : " + expected + "\n"), std::string::npos) << text;
        // The expected line comes from the same tr call, so without this check a text that dropped
        // its argument would still match.
        EXPECT_NE(text.find(name), std::string::npos) << text;
    }
}

}  // namespace
