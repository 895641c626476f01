/*
 * Exercises the path-iterator check, the password-reset question to the GUI and the remote folder
 * look-up. The question travels through the shared msgdispatch instance: the helper posts
 * MSG_RESET_PASSWD there and ends with the answer of MSG_RESET_PASSWD_RESP, or with false when its
 * time runs out. Both password tests fetch the request they caused from that instance.
 */
#include "app/request_helpers.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"

#include <boost/filesystem/path.hpp>

#include <future>
#include <thread>

namespace {

TEST(RequestHelpers, PathIteratorPointsAtTheLastElement) {
    const boost::filesystem::path p("/data/sync/file.txt");
    auto it = p.begin();
    EXPECT_FALSE(path_iterator_is_last(it, p));
    auto last = p.begin();
    // `next` runs one element ahead, so `last` stops at file.txt, just before end().
    for (auto next = std::next(last); next != p.end(); ++next) last = next;
    EXPECT_TRUE(path_iterator_is_last(last, p));
    EXPECT_FALSE(path_iterator_is_last(p.end(), p));
}

// The GUI's answer, posted from another thread, is the engine's answer; the request was posted.
TEST(RequestHelpers, PasswordResetWaitsForTheGuiAnswer) {
    for (bool accepted : {true, false}) {
        auto asked = std::async(std::launch::async, [] { return ask_gui_password_reset(std::chrono::seconds(60)); });
        std::vector<msgdispatch::message_ptr> requests;
        // The answer goes out only after the request has been seen, which proves the helper asked
        // first.
        while (requests.empty()) {
            requests = msgdispatch::instance()->fetch_messages(MSG_RESET_PASSWD);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto answer = std::make_unique<msgdispatch::message>();
        answer->set(MSG_RESET_PASSWD_RESP, accepted);
        msgdispatch::instance()->send(std::move(answer));
        EXPECT_EQ(asked.get(), accepted);
    }
}

TEST(RequestHelpers, NoGuiAnswerEndsWithFalse) {
    EXPECT_FALSE(ask_gui_password_reset(std::chrono::milliseconds(100)));
    EXPECT_EQ(msgdispatch::instance()->fetch_messages(MSG_RESET_PASSWD).size(), 1u);
}

TEST(RequestHelpers, TheUploadLinkLookUpAnswersFalse) {
    EXPECT_FALSE(lookup_remote_folder_of_path("/data/sync/folder", 1));
}

}  // namespace
