/*
 * Exercises whole-file writes and reads and the reading of resources on real files in a temporary
 * folder. Results are checked with separate test helpers, so that a fault shared by the writer and
 * the reader cannot hide itself. Failures come from missing paths or from faults injected per path
 * and operation, and the log is then searched for the translated lines. The translations have to
 * be loaded before those lines are built.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <string>

#include "core/file_contents.h"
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

// The real texts, so that log lines carry their arguments.
class FileContentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        translations::instance()->load();
        logger::destroy_instance();  // its language line goes to the console, not a capture
    }
    // gtest builds a new fixture object for each test, so this runs once per test.
    std::string dir = kestro_test::make_temp_dir("file_contents");
};

TEST_F(FileContentsTest, WholeFileWriteAndRead) {
    const std::string path = dir + "/round.bin";
    // The trailing zero bytes show that the length is carried along and the content is not cut at
    // a terminator.
    const std::string data = pseudo_random_bytes(1500, 3) + std::string(3, '\0');
    EXPECT_TRUE(write_string_to_file(path, data));
    EXPECT_EQ(read_file_to_string(path), data);

    EXPECT_TRUE(write_string_to_file(path, "short"));  // replaces the longer content
    EXPECT_EQ(read_file(path), "short");

    const std::string empty = dir + "/empty.txt";
    EXPECT_TRUE(write_string_to_file(empty, ""));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    // A failed read gives an empty string too, so the checks of existence and size are what prove
    // the file was written.
    EXPECT_EQ(read_file_to_string(empty), "");
}

TEST_F(FileContentsTest, WholeFileFailuresAreLogged) {
    const std::string missing = dir + "/missing.txt";
    const std::string folder_path = dir + "/no/such/folder/file.txt";
    const std::string short_path = dir + "/full.txt";
    const std::string bad_read = dir + "/bad_read.txt";
    const std::string bad_close = dir + "/bad_close.txt";
    write_file(bad_read, std::string(2000, 'r'));
    plat::file_faults::inject(bad_close, plat::file_faults::operation::close,
                              plat::file_error::disk_full);
    // The write fault lets 4 bytes through before it strikes, which the last check of this test
    // relies on.
    plat::file_faults::inject(short_path, plat::file_faults::operation::write,
                              plat::file_error::disk_full, 4);
    plat::file_faults::inject(bad_read, plat::file_faults::operation::read,
                              plat::file_error::read_fault, 1024);

    LogCapture log;
    EXPECT_EQ(read_file_to_string(missing), "");
    EXPECT_FALSE(write_string_to_file(folder_path, "x"));
    EXPECT_FALSE(write_string_to_file(short_path, "0123456789"));
    // A read that breaks off returns nothing at all, not the part read so far.
    EXPECT_EQ(read_file_to_string(bad_read), "");
    EXPECT_FALSE(write_string_to_file(bad_close, "written, then refused at close"));
    const std::string text = log.text();

    translations* t = translations::instance();
    // The tag is part of the line: "Mis" when reading and "Misc" when writing.
    for (const std::string& line : {t->tr("TL2_OPEN_FILE_ERROR", "Mis", missing),
                                    t->tr("TL2_OPEN_FILE_ERROR", "Misc", folder_path),
                                    t->tr("TL2_WRITING_FILE_ERROR", short_path),
                                    t->tr("TL2_WRITING_FILE_ERROR", bad_close),
                                    t->tr("TL2_READING_FILE_ERROR", "Mis", bad_read)})
        EXPECT_NE(text.find("[ERROR] : " + line), std::string::npos) << line << "\n" << text;
    // A failed write is not rolled back; what reached the disk stays.
    EXPECT_EQ(read_file(short_path), "0123");
}

TEST_F(FileContentsTest, ResourceFiles) {
    const std::string path = dir + "/plain.json";
    write_file(path, "{\"k\":\"v\"}");
    EXPECT_EQ(read_resource_file(path), "{\"k\":\"v\"}");
    // The ":/" prefix is how Qt addresses compiled-in resources; a missing one and a missing file
    // on disk give the same empty result.
    EXPECT_EQ(read_resource_file(":/no/such/resource"), "");
    EXPECT_EQ(read_resource_file(dir + "/missing"), "");
}

}  // namespace
