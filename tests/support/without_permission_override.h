#pragma once

// Runs a function on a thread for which file permissions hold even when the tests run as root
// (as CI does): the thread drops its own capabilities to override them. Capabilities are per
// thread, so the rest of the process (the log writer among others) keeps them.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro_test {

inline bool drop_permission_override_of_this_thread() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    data[0].effective &= ~dropped;
    return ::syscall(SYS_capset, &header, data) == 0;
}

inline void run_without_permission_override(const std::function<void()>& body) {
    bool dropped = false;
    std::thread worker([&] {
        dropped = drop_permission_override_of_this_thread();
        if (dropped) body();
    });
    worker.join();
    ASSERT_TRUE(dropped) << "could not drop the capabilities of the test thread";
}

}  // namespace kestro_test
