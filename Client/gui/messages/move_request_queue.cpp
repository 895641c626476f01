/*
 * Sorts incoming move requests by whether a dialog of their kind is already open, and hands the
 * waiting ones back once it closes. The leading pair stays at the front of pending_ while its
 * dialog is open, so a non-empty list doubles as the open flag. The caller must call
 * take_followers after a leading dialog, or later requests would still find the queue occupied.
 */
#include "gui/messages/move_request_queue.h"

#include "core/logger.h"
#include "platform/clock.h"

move_request_queue::admission move_request_queue::admit(const move_pair& request) {
    const auto now = plat::monotonic_now();
    if (!pending_.empty()) {
        // Counted in whole seconds: a request 2.5 s after the first still joins it.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - first_request_time_) > join_window)
            return admission::open_alone;
        pending_.push_back(request);
        return admission::queued;
    }
    // Set by the leading request alone: a queued one does not extend the window.
    first_request_time_ = now;
    pending_.push_back(request);
    return admission::open_leading;
}

std::list<move_request_queue::move_pair> move_request_queue::take_followers() {
    std::list<move_pair> followers;
    followers.swap(pending_);
    if (!followers.empty()) followers.pop_front();  // the leading dialog's own pair
    return followers;
}

void move_request_queue::clear() {
    pending_.clear();
    first_request_time_ = {};
    last_choice_ = 0;
}

bool read_move_pair(const std::vector<std::string>& paths, const char* window,
                    move_request_queue::move_pair& out) {
    if (paths.size() < 2) {
        logger::instance()->log(std::string("[GUI] ") + window + " : demande de deplacement ignoree, " +
                                    std::to_string(paths.size()) + " chemin(s) au lieu de 2",
                                loglevel::warn);
        return false;
    }
    // Paths after the second are ignored.
    out = {paths[0], paths[1]};
    return true;
}
