/*
 * Exercises the plat file calls on real files, a named pipe and a device, checking handles,
 * transferred byte counts, seek positions and the error numbers reported afterwards. Tests that
 * create files work in a temporary folder they ask for. A handle runs from create_file through
 * reads, writes and seeks to close_file, and last_file_error belongs to the call that has just
 * failed, so it has to be read before the next one. Injected faults are shared state that outlives
 * a single call, which is why the tests that set them also clear them.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/file.h"
#include "support/sandbox.h"
#include "support/syscall_counter.h"

#include <fcntl.h>
#include <sys/syscall.h>

namespace {

// Several errno values share one result: EACCES, EPERM and EROFS all become access_denied, so the
// mapping cannot be turned back into an errno.
TEST(PlatFile, ErrnoMapsToWindowsNumbers) {
    const struct { int err; std::uint32_t expected; } cases[] = {
        {0, plat::file_error::success},
        {ENOENT, plat::file_error::file_not_found},
        {ENOTDIR, plat::file_error::path_not_found},
        {EACCES, plat::file_error::access_denied},
        {EPERM, plat::file_error::access_denied},
        {EROFS, plat::file_error::access_denied},
        {EBADF, plat::file_error::invalid_handle},
        {EBUSY, plat::file_error::sharing_violation},
        {EEXIST, plat::file_error::file_exists},
        {EINVAL, plat::file_error::invalid_parameter},
        {ENOSPC, plat::file_error::disk_full},
        {ENAMETOOLONG, plat::file_error::filename_too_long},
        {EIO, plat::file_error::io_device},
    };
    // The errno is added to the failure text because the rows carry no name that would tell which
    // one broke.
    for (const auto& c : cases)
        EXPECT_EQ(plat::file_error_from_errno(c.err), c.expected) << c.err;
}

// The refusals have to come before the disk is touched. Every call here uses open_always, which
// would create the missing file if a bad argument got as far as the open.
TEST(PlatFile, RejectsNoAccessAndUnknownBits) {
    const std::string path = kestro_test::make_temp_dir("platfile") + "/f";
    EXPECT_EQ(plat::create_file(path, 0, 0, plat::file_disposition::open_always),
              plat::invalid_file_handle);
    EXPECT_EQ(plat::last_file_error(), plat::file_error::invalid_parameter);
    // 0x8 stands alone here, so no valid access bit can carry the call through; the next call
    // pairs a valid access with the unknown share bit 0x10.
    EXPECT_EQ(plat::create_file(path, 0x8, 0, plat::file_disposition::open_always),
              plat::invalid_file_handle);
    EXPECT_EQ(plat::create_file(path, plat::file_access_read, 0x10,
                                plat::file_disposition::open_always),
              plat::invalid_file_handle);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PlatFile, PathEndsAtItsFirstNul) {
    const std::string dir = kestro_test::make_temp_dir("platfile");
    // The zero byte is built as a one-character std::string. Written inside the literal, it would
    // end the C string there, and "tail" would never reach the path.
    const std::string path = dir + "/short" + std::string(1, '\0') + "tail";
    const plat::file_handle handle = plat::create_file(
        path, plat::file_access_write, 0, plat::file_disposition::create_new);
    ASSERT_NE(handle, plat::invalid_file_handle);
    EXPECT_TRUE(plat::close_file(handle));
    // The file carries the name before the NUL, so the bytes after it had no part in the open.
    EXPECT_TRUE(std::filesystem::exists(dir + "/short"));
}

TEST(PlatFile, ReadWriteAndPointerOnOneHandle) {
    const std::string path = kestro_test::make_temp_dir("platfile") + "/rw";
    const plat::file_handle handle =
        plat::create_file(path, plat::file_access_read | plat::file_access_write,
                          plat::file_share_read, plat::file_disposition::create_new);
    ASSERT_NE(handle, plat::invalid_file_handle);
    std::uint32_t done = 0;
    // The write leaves the pointer at 6, the end of the file, so the read below needs the seek
    // first.
    ASSERT_TRUE(plat::write_file(handle, "abcdef", 6, &done));
    EXPECT_EQ(done, 6u);
    std::int64_t position = -1;
    // Six bytes are in the file, so four back from the end is 6 - 4 = 2, counted from the start.
    ASSERT_TRUE(plat::set_file_pointer(handle, -4, plat::seek_origin::end, &position));
    EXPECT_EQ(position, 2);
    char buffer[8];
    // Asking for 8 bytes with 4 left is a success with a short count. The string is built from
    // done, since nothing puts a NUL after the bytes read.
    ASSERT_TRUE(plat::read_file(handle, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "cdef");
    // The end of the file is reported as success with a count of zero, so a reading loop must stop
    // on done and not wait for a false result.
    ASSERT_TRUE(plat::read_file(handle, buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(plat::close_file(handle));
    // The handle is stale after the first close. Nothing is opened in between, so its number
    // cannot have passed to another file, which a second close would then hit.
    EXPECT_FALSE(plat::close_file(handle));
    EXPECT_EQ(plat::last_file_error(), plat::file_error::invalid_handle);
}

TEST(PlatFile, InjectedFaultsFollowThePathAndClear) {
    const std::string dir = kestro_test::make_temp_dir("platfile");
    const std::string faulty = dir + "/faulty";
    const std::string other = dir + "/other";
    // The fault is bound to one path and one operation, and stays set until clear is called.
    plat::file_faults::inject(faulty, plat::file_faults::operation::open,
                              plat::file_error::access_denied);
    EXPECT_EQ(plat::create_file(faulty, plat::file_access_write, 0,
                                plat::file_disposition::open_always),
              plat::invalid_file_handle);
    EXPECT_EQ(plat::last_file_error(), plat::file_error::access_denied);
    // open_always would have made the file, so its absence shows that the injected failure took
    // the place of the real open.
    EXPECT_FALSE(std::filesystem::exists(faulty));

    // The fault is still set here; a different path in the same folder must not feel it.
    const plat::file_handle handle = plat::create_file(other, plat::file_access_write, 0,
                                                       plat::file_disposition::open_always);
    EXPECT_NE(handle, plat::invalid_file_handle);
    EXPECT_TRUE(plat::close_file(handle));

    plat::file_faults::clear();
    // The same arguments that failed above now succeed, so the fault left nothing behind once
    // cleared.
    const plat::file_handle again = plat::create_file(faulty, plat::file_access_write, 0,
                                                      plat::file_disposition::open_always);
    EXPECT_NE(again, plat::invalid_file_handle);
    EXPECT_TRUE(plat::close_file(again));
}

TEST(PlatFile, AnInjectedCloseFailureStillReleasesTheDescriptor) {
    const std::string path = kestro_test::make_temp_dir("platfile") + "/deferred";
    // Set before the file is opened. It names the close alone, so the open and the write below go
    // through as usual.
    plat::file_faults::inject(path, plat::file_faults::operation::close,
                              plat::file_error::disk_full);
    const plat::file_handle handle = plat::create_file(path, plat::file_access_write, 0,
                                                       plat::file_disposition::create_always);
    ASSERT_NE(handle, plat::invalid_file_handle);
    std::uint32_t done = 0;
    EXPECT_TRUE(plat::write_file(handle, "abc", 3, &done));
    // A false result here still means the handle is gone. Callers should take the error as news
    // about the data and not close again, as the number may by then belong to another file.
    EXPECT_FALSE(plat::close_file(handle));
    EXPECT_EQ(plat::last_file_error(), plat::file_error::disk_full);
    // Released: closing it again finds no descriptor.
    EXPECT_FALSE(plat::close_file(handle));
    EXPECT_EQ(plat::last_file_error(), plat::file_error::invalid_handle);
    plat::file_faults::clear();
}

// Both directions are tried because POSIX treats them differently: a non-blocking open of a pipe
// without a peer succeeds for reading but fails with ENXIO for writing. The caller must see the
// same access_denied for both.
TEST(PlatFile, ANamedPipeIsRefusedWithoutWaitingForAPeer) {
    const std::string fifo = kestro_test::make_temp_dir("platfile") + "/pipe";
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {QString::fromStdString(fifo)}), 0);
    for (const std::uint32_t access : {plat::file_access_read, plat::file_access_write}) {
        // No peer ever comes: an open that waited for one would never return.
        const plat::file_handle handle = plat::create_file(
            fifo, access, plat::file_share_read, plat::file_disposition::open_existing);
        // Taken before anything else runs, so that neither the checks nor the close below can
        // replace it.
        const std::uint32_t error = plat::last_file_error();
        EXPECT_EQ(handle, plat::invalid_file_handle) << access;
        EXPECT_EQ(error, plat::file_error::access_denied) << access;
        // Reached when the open succeeded against expectation; closing keeps that failure from
        // leaking a descriptor into later tests.
        if (handle != plat::invalid_file_handle)
            plat::close_file(handle);
    }
}

TEST(PlatFile, CharacterDevicesStillOpenAndBlockAsUsual) {
    // /dev/full: writes fail with "disk full", reads give zeros.
    const plat::file_handle handle = plat::create_file(
        "/dev/full", plat::file_access_read | plat::file_access_write, plat::file_share_read,
        plat::file_disposition::open_existing);
    ASSERT_NE(handle, plat::invalid_file_handle);
    // Filled with ones so that the zeros the device delivers can be told from a buffer the read
    // never touched.
    char buffer[4] = {1, 1, 1, 1};
    std::uint32_t done = 0;
    EXPECT_TRUE(plat::read_file(handle, buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(plat::write_file(handle, buffer, sizeof buffer, &done));
    EXPECT_EQ(plat::last_file_error(), plat::file_error::disk_full);
    EXPECT_TRUE(plat::close_file(handle));
}

// Every download opens its temporary file this way: the open clears the non-blocking mode it
// opened with in one call, and the handle of a regular file blocks as usual whatever the
// disposition.
TEST(PlatFile, ARegularFileOpensWithOneModeCallAndBlocks) {
    const std::string folder = kestro_test::make_temp_dir("platfile");
    // The rows cover each disposition used here with a file state it accepts: create_new needs the
    // file absent, open_existing needs it present, and create_always is tried both ways.
    const struct {
        plat::file_disposition disposition;
        std::uint32_t access;
        bool exists;
    } cases[] = {
        {plat::file_disposition::create_always, plat::file_access_write, false},
        {plat::file_disposition::create_always, plat::file_access_write, true},
        {plat::file_disposition::create_new, plat::file_access_read | plat::file_access_write, false},
        {plat::file_disposition::open_always, plat::file_access_write, true},
        {plat::file_disposition::open_existing, plat::file_access_read, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A number per row gives each its own file, so a create_new row never meets a file left by
        // an earlier one.
        const std::string path = folder + "/file" + std::to_string(n++);
        if (c.exists) {
            // Made before the counter exists, so the mode call of this preparing open is not
            // counted with the one under test.
            const plat::file_handle made =
                plat::create_file(path, plat::file_access_write, 0, plat::file_disposition::create_new);
            ASSERT_NE(made, plat::invalid_file_handle);
            plat::close_file(made);
        }
        // Counts fcntl for the calling thread's id, so calls made by other threads do not disturb
        // the number.
        kestro_test::syscall_counter calls(static_cast<pid_t>(::syscall(SYS_gettid)), {SYS_fcntl});
        if (!calls.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";
        const plat::file_handle handle = plat::create_file(path, c.access, plat::file_share_read, c.disposition);
        // Read at once, because the F_GETFL query below is an fcntl too and would raise the count
        // to 2.
        const long long counted = calls.count();
        ASSERT_NE(handle, plat::invalid_file_handle) << path;
        EXPECT_EQ(counted, 1) << path << ": mode calls of one open";
        // The handle is passed to fcntl as it is, so a file_handle has to remain a plain
        // descriptor number.
        const int status = ::fcntl(handle, F_GETFL);
        EXPECT_EQ(status & O_NONBLOCK, 0) << path;
        // O_RDONLY is zero on Linux and cannot be tested as a bit, so the whole access field is
        // masked out and compared.
        EXPECT_EQ(status & O_ACCMODE, c.access == plat::file_access_read    ? O_RDONLY
                                      : c.access == plat::file_access_write ? O_WRONLY
                                                                            : O_RDWR)
            << path;
        EXPECT_TRUE(plat::close_file(handle));
    }
}

}  // namespace
