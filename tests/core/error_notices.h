#pragma once

// Reading the error manager's notifications back out of the dispatcher, and the fixture that
// gives each test a fresh manager with every seam filled by a double.

#include "core/error_kinds.h"
#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "support/doubles/error_manager_seams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace error_test {

struct notice {
    enum class shape { added, removed, retry_failed };
    shape what = shape::added;
    std::uint32_t id = 0;
    int type = -1;
    bool has_callbacks = false;
    error_callback callbacks;
    std::string obj;  // a text, or the quota level as a number for type 3
    std::string obj2;
    std::vector<std::string> obj2_list;  // type 1
    std::string obj3;
    std::uint64_t obj4 = 0;
    std::uint64_t obj5 = 0;
};

inline notice read_notice(const genericcontainer<std::string>& m) {
    notice n;
    n.id = m.get<std::uint32_t>(ERROR_NOTIF_ID);
    if (m.contains(ERROR_NOTIF_RETRY_SUCCESS)) {
        EXPECT_FALSE(m.get<bool>(ERROR_NOTIF_RETRY_SUCCESS));
        EXPECT_FALSE(m.contains(ERROR_NOTIF_ADDED));
        n.what = notice::shape::retry_failed;
        return n;
    }
    if (!m.get<bool>(ERROR_NOTIF_ADDED)) {
        EXPECT_FALSE(m.contains(ERROR_NOTIF_TYPE)) << "a removal holds only the id";
        n.what = notice::shape::removed;
        return n;
    }
    n.type = m.get<error_type::error_type>(ERROR_NOTIF_TYPE);
    n.has_callbacks = m.contains(ERROR_NOTIF_CALLBCKS);
    if (n.has_callbacks) n.callbacks = m.get<error_callback>(ERROR_NOTIF_CALLBCKS);
    switch (n.type) {
    case error_type::path_too_long_at_init:
        n.obj = m.get<std::string>(ERROR_NOTIF_OBJ);
        n.obj2_list = m.get<std::vector<std::string>>(ERROR_NOTIF_OBJ2);
        break;
    case error_type::insufficient_remote_storage:
        n.obj = std::to_string(m.get<remote_storage_error_type::remote_storage_error_type>(ERROR_NOTIF_OBJ));
        n.obj2 = m.get<std::string>(ERROR_NOTIF_OBJ2);
        n.obj3 = m.get<std::string>(ERROR_NOTIF_OBJ3);
        n.obj4 = m.get<std::uint64_t>(ERROR_NOTIF_OBJ4);
        n.obj5 = m.get<std::uint64_t>(ERROR_NOTIF_OBJ5);
        break;
    case error_type::path_too_long:
        n.obj = m.get<std::string>(ERROR_NOTIF_OBJ);
        n.obj2 = m.get<std::string>(ERROR_NOTIF_OBJ2);
        n.obj3 = m.get<bool>(ERROR_NOTIF_OBJ3) ? "1" : "0";  // a local entry, not a platform element
        break;
    case error_type::insufficient_local_storage:
        EXPECT_FALSE(m.contains(ERROR_NOTIF_OBJ));
        break;
    case error_type::secure_connection:
        n.obj = m.get<std::string>(ERROR_NOTIF_OBJ);
        n.obj2 = m.get<std::string>(ERROR_NOTIF_OBJ2);
        break;
    default:
        n.obj = m.get<std::string>(ERROR_NOTIF_OBJ);
        EXPECT_FALSE(m.contains(ERROR_NOTIF_OBJ2));
        break;
    }
    return n;
}

// Every notification posted since the last call, oldest first.
inline std::vector<notice> take_notices() {
    std::vector<notice> out;
    for (const auto& m : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP)) out.push_back(read_notice(*m));
    return out;
}

// Waits for notifications until `count` have arrived (a retry runs on its own thread). The
// deadline only keeps a broken build from hanging.
inline std::vector<notice> wait_notices(std::size_t count) {
    std::vector<notice> out;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.size() < count && std::chrono::steady_clock::now() < give_up) {
        for (auto& n : take_notices()) out.push_back(std::move(n));
        if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

// Values of the mailbox messages holding `key`, oldest first.
template <typename T>
std::vector<T> mailbox_values(const std::string& key) {
    std::vector<T> out;
    for (const auto& m : msgdispatch::instance()->fetch_messages(key)) out.push_back(m->get<T>(key));
    return out;
}

inline error_manager& manager() { return *error_manager::instance(); }

class fixture : public ::testing::Test {
protected:
    void SetUp() override { doubles.install(); }
    void TearDown() override {
        error_manager::destroy_instance();
        seams::reset_all();
        msgdispatch::destroy_instance();
    }

    seam_doubles::all doubles;
};

}  // namespace error_test
