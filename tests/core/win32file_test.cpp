/*
 * Drives a file wrapper against real files in a temporary directory and checks what each call
 * reports. Results come back in several ways at once: the returned bool, the error() and eof()
 * flags, the byte counts written through pointers, and the number kept by plat::last_file_error().
 * Failures that a disk rarely produces on demand are injected by path through plat::file_faults
 * before the file is opened. The injected faults are shared state, so the fixture clears them
 * after each test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "core/win32file.h"
#include "platform/file.h"
#include "support/sandbox.h"

namespace {

using kestro_test::read_file;
using kestro_test::write_file;

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so each one asks for its own directory and
// files do not meet between tests.
class Win32FileTest : public ::testing::Test {
protected:
    void TearDown() override { plat::file_faults::clear(); }
    std::string dir = kestro_test::make_temp_dir("win32file");
};

TEST_F(Win32FileTest, ReadsToTheEndThenReportsEof) {
    const std::string path = dir + "/ten.bin";
    write_file(path, "0123456789");
    win32file file;
    ASSERT_TRUE(file.open(path, 0, 0, 0));

    char buffer[4];
    std::uint64_t total = 0;
    std::string seen;
    // Ten bytes through a buffer of four come as 4, 4 and 2. The count is both input and output,
    // the room in the buffer before the call and the bytes read after it, so it is set again on
    // each pass. The total covers this call alone and is not a running sum.
    for (std::uint32_t expected : {4u, 4u, 2u}) {
        std::uint32_t count = sizeof buffer;
        ASSERT_TRUE(file.read(buffer, &count, &total));
        EXPECT_EQ(count, expected);
        EXPECT_EQ(total, expected);
        // Even the short read of two bytes does not raise eof; that takes a further read which
        // finds nothing.
        EXPECT_FALSE(file.eof());
        EXPECT_FALSE(file.error());
        seen.append(buffer, count);
    }
    EXPECT_EQ(seen, "0123456789");

    std::uint32_t count = sizeof buffer;
    // The end of the file returns false like a failure does, so a read loop has to look at error()
    // to tell the two apart.
    EXPECT_FALSE(file.read(buffer, &count, &total));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(file.eof());
    EXPECT_FALSE(file.error());
    EXPECT_TRUE(file.close());
}

TEST_F(Win32FileTest, InvalidCodesFailWithoutTouchingTheDisk) {
    struct codes { int access, share, disposition; };
    // Each row spoils one code: access 3 or -1, share 6 or -1, disposition 4 or 5. The rows with a
    // bad access or share use disposition 1, which creates missing files, so an open that slipped
    // through would leave a file for the last check to find.
    const codes cases[] = {{3, 0, 1}, {-1, 0, 1}, {1, 6, 1}, {1, -1, 1}, {1, 0, 4}, {1, 0, 5}};
    for (const auto& c : cases) {
        const std::string path = dir + "/never_" + std::to_string(c.access) + "_" +
                                 std::to_string(c.share) + "_" + std::to_string(c.disposition);
        win32file file;
        EXPECT_FALSE(file.open(path, c.access, c.share, c.disposition)) << path;
        EXPECT_TRUE(file.error()) << path;
        EXPECT_EQ(file.handle(), plat::invalid_file_handle);
        EXPECT_FALSE(fs::exists(path)) << path;
    }
}

// The dispositions are 0 open existing, 1 open always, 2 create new and 3 create always. They are
// the class's own numbers and differ from those of the Win32 API, where CREATE_NEW is 1. One
// object serves throughout, which also shows that a failed open leaves it usable.
TEST_F(Win32FileTest, DispositionsAndTheirErrorNumbers) {
    const std::string existing = dir + "/existing";
    write_file(existing, "old content");
    const std::string missing = dir + "/missing";

    win32file file;
    EXPECT_FALSE(file.open(missing, 0, 0, 0));  // open existing
    EXPECT_TRUE(file.error());
    EXPECT_EQ(plat::last_file_error(), plat::file_error::file_not_found);
    EXPECT_FALSE(fs::exists(missing));

    // Disposition 1 creates a missing file but not its folders, and the error number tells the two
    // cases apart.
    EXPECT_FALSE(file.open(dir + "/no/such/folder/f", 1, 0, 1));
    EXPECT_EQ(plat::last_file_error(), plat::file_error::path_not_found);

    EXPECT_FALSE(file.open(existing, 1, 0, 2));  // create new
    EXPECT_EQ(plat::last_file_error(), plat::file_error::file_exists);
    EXPECT_EQ(read_file(existing), "old content");

    ASSERT_TRUE(file.open(existing, 2, 3, 1));  // open always keeps the content
    // The successful open also clears the error flag left by the refused ones before it.
    EXPECT_FALSE(file.error());
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(existing), "old content");

    ASSERT_TRUE(file.open(existing, 1, 4, 3));  // create always truncates
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(existing), "");

    ASSERT_TRUE(file.open(missing, 1, 5, 1));  // open always creates
    ASSERT_TRUE(file.close());
    EXPECT_TRUE(fs::exists(missing));
}

// The second argument of seek is the origin: 0 for the start, 1 for the current position, 2 for
// the end.
TEST_F(Win32FileTest, SeekFromEachOriginAndAppendAtTheEnd) {
    const std::string path = dir + "/log.txt";
    write_file(path, "line1\n");
    win32file file;
    ASSERT_TRUE(file.open(path, 2, 0, 1));
    // Disposition 1 keeps the content and the position starts at 0, so without this seek the write
    // would overwrite line1.
    ASSERT_TRUE(file.seek(0, 2));
    std::uint32_t count = 6;
    ASSERT_TRUE(file.write("line2\n", &count));
    EXPECT_EQ(count, 6u);

    ASSERT_TRUE(file.seek(2, 0));
    ASSERT_TRUE(file.seek(1, 1));  // now at 3
    char buffer[3];
    count = 3;
    ASSERT_TRUE(file.read(buffer, &count));
    // Offsets 0 to 5 hold line1 and its line break, so three bytes from offset 3 are e, 1 and the
    // break. Three back from the end at 12 is offset 9, the same place in line2.
    EXPECT_EQ(std::string(buffer, count), "e1\n");
    ASSERT_TRUE(file.seek(-3, 2));
    count = 3;
    ASSERT_TRUE(file.read(buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "e2\n");

    // 3 is no known origin, while the next seek has a valid origin but a target before the start
    // of the file. Both set the error flag, and the next seek that succeeds clears it.
    EXPECT_FALSE(file.seek(0, 3));
    EXPECT_TRUE(file.error());
    EXPECT_FALSE(file.seek(-1, 0));
    EXPECT_TRUE(file.error());
    EXPECT_EQ(plat::last_file_error(), plat::file_error::negative_seek);
    EXPECT_TRUE(file.seek(0, 0));
    EXPECT_FALSE(file.error());
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(path), "line1\nline2\n");
}

TEST_F(Win32FileTest, WithoutHandleReadWriteAndSeekFail) {
    win32file file;
    char buffer[8];
    std::uint32_t count = sizeof buffer;
    // A value that cannot be a real result, to show that a failed call writes zero and leaves no
    // old number for the caller to add up.
    std::uint64_t total = 99;
    EXPECT_FALSE(file.read(buffer, &count, &total));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(file.error());
    EXPECT_FALSE(file.eof());

    count = sizeof buffer;
    EXPECT_FALSE(file.write(buffer, &count, &total));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(file.error());

    EXPECT_FALSE(file.seek(0, 0));
    EXPECT_TRUE(file.error());
    // Closing without a handle returns false but is not an error, and it clears the flag left by
    // the seek.
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.error());
}

TEST_F(Win32FileTest, NullBufferOnlyClearsTheFlags) {
    const std::string path = dir + "/f";
    write_file(path, "x");
    win32file file;
    ASSERT_TRUE(file.open(path, 2, 0, 0));
    // The invalid origin raises the error flag on purpose, so that the reads and writes below have
    // something to clear.
    ASSERT_FALSE(file.seek(0, 9));
    ASSERT_TRUE(file.error());
    std::uint32_t count = 1;
    EXPECT_FALSE(file.read(nullptr, &count));
    EXPECT_FALSE(file.error());
    EXPECT_FALSE(file.eof());
    // The count keeps its old value here, unlike a call without a handle, which zeroes it. After a
    // null buffer neither the flags nor the count tell that nothing was done; the returned false
    // does.
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(file.write(nullptr, &count));
    EXPECT_FALSE(file.error());
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(path), "x");
}

// On Linux /dev/full accepts an open but refuses each write for lack of space, which gives a real
// disk-full error without an injected fault.
TEST_F(Win32FileTest, WriteToAFullDeviceFails) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    win32file file;
    ASSERT_TRUE(file.open("/dev/full", 1, 4, 0));
    std::uint32_t count = 5;
    std::uint64_t written = 99;
    EXPECT_FALSE(file.write("hello", &count, &written));
    EXPECT_TRUE(file.error());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(plat::last_file_error(), plat::file_error::disk_full);
    EXPECT_TRUE(file.close());
}

TEST_F(Win32FileTest, PartialWriteReportsTheBytesWritten) {
    const std::string path = dir + "/short.bin";
    // The last argument is the number of bytes let through before the fault: of ten bytes, three
    // are written and the call still returns false. The caller must use the count to know where to
    // resume.
    plat::file_faults::inject(path, plat::file_faults::operation::write,
                              plat::file_error::disk_full, 3);
    win32file file;
    ASSERT_TRUE(file.open(path, 1, 0, 3));
    std::uint32_t count = 10;
    std::uint64_t written = 0;
    EXPECT_FALSE(file.write("0123456789", &count, &written));
    EXPECT_TRUE(file.error());
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(written, 3u);

    // The fault stays in force, so the next write gets nothing through.
    count = 1;
    EXPECT_FALSE(file.write("x", &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(plat::last_file_error(), plat::file_error::disk_full);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(path), "012");
}

TEST_F(Win32FileTest, ReadFailureIsAnErrorNotEof) {
    const std::string path = dir + "/bad_sector.bin";
    write_file(path, std::string(100, 'a'));
    // The fault lies 40 bytes in. The first read asks for 64, gets the 40 good bytes and succeeds;
    // the next one meets the fault at once.
    plat::file_faults::inject(path, plat::file_faults::operation::read,
                              plat::file_error::read_fault, 40);
    win32file file;
    ASSERT_TRUE(file.open(path, 0, 4, 0));
    char buffer[64];
    std::uint32_t count = sizeof buffer;
    ASSERT_TRUE(file.read(buffer, &count));
    EXPECT_EQ(count, 40u);
    count = sizeof buffer;
    EXPECT_FALSE(file.read(buffer, &count));
    EXPECT_TRUE(file.error());
    // If this were reported as the end, a caller would take the first 40 bytes for the complete
    // file.
    EXPECT_FALSE(file.eof());
    EXPECT_EQ(plat::last_file_error(), plat::file_error::read_fault);
    ASSERT_TRUE(file.close());
}

TEST_F(Win32FileTest, RefusedOpenIsAnError) {
    const std::string path = dir + "/held";
    write_file(path, "x");
    plat::file_faults::inject(path, plat::file_faults::operation::open,
                              plat::file_error::sharing_violation);
    win32file file;
    EXPECT_FALSE(file.open(path, 0, 0, 0));
    EXPECT_TRUE(file.error());
    EXPECT_EQ(plat::last_file_error(), plat::file_error::sharing_violation);
    // With the fault gone, the same object opens the same path, so a refused open leaves nothing
    // behind that blocks a retry.
    plat::file_faults::clear();
    EXPECT_TRUE(file.open(path, 0, 0, 0));
    EXPECT_TRUE(file.close());
}

TEST_F(Win32FileTest, CloseForgetsTheHandle) {
    const std::string path = dir + "/c";
    win32file file;
    ASSERT_TRUE(file.open(path, 1, 0, 1));
    EXPECT_NE(file.handle(), plat::invalid_file_handle);
    EXPECT_TRUE(file.close());
    // Because the handle is forgotten, the second close finds nothing to close and returns false
    // instead of closing a number the system may have given out again.
    EXPECT_EQ(file.handle(), plat::invalid_file_handle);
    EXPECT_FALSE(file.close());
}

}  // namespace
