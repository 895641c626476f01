// What the HTTP side of an upload costs on the transfer thread beyond the requests themselves. Each
// upload makes a client of its own; the libcurl handles it used were closed with it, and libcurl
// closing a handle swaps the SIGPIPE action out and back. Counted in the kernel while one transfer
// thread sends a burst of new files.

#include "engine/transfer_test_support.h"
#include "support/syscall_counter.h"

#include <sys/syscall.h>

namespace enginetest {
namespace {

class TransferHandles : public TransferTest {};

TEST_P(TransferHandles, UploadsOnOneThreadMakeAndCloseNoHandleEach) {
    manager()->createTransferPool(1);
    // The thread and the handles of a first upload exist before the count.
    upload_all({"first.txt"}, {"first"});
    const std::vector<pid_t> threads = kestro_test::threads_named("FileTransferThread");
    ASSERT_EQ(threads.size(), 1u);
    kestro_test::syscall_counter signal_actions(threads.front(), {SYS_rt_sigaction});
    kestro_test::syscall_counter any_call(threads.front(), {SYS_sendto, SYS_write, SYS_writev, SYS_sendmsg});
    if (!signal_actions.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";

    constexpr int files = 6;
    std::vector<std::string> names, contents;
    for (int i = 0; i < files; ++i) {
        names.push_back("burst" + std::to_string(i) + ".txt");
        contents.push_back("burst content " + std::to_string(i));
    }
    upload_all(names, contents);
    ASSERT_EQ(kestro_test::threads_named("FileTransferThread"), threads) << "the uploads ran on another thread";
    ASSERT_GT(any_call.count(), files) << "nothing counted: the count did not follow the transfer thread";
    EXPECT_EQ(signal_actions.count(), 0) << "handles closed and opened again per upload";
}

INSTANTIATE_TEST_SUITE_P(Plain, TransferHandles, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
