#pragma once

// The requests of one kind of move confirmation, shared by every window of that kind. The first
// request opens a dialog; requests that come while it is open, within two seconds of the one
// that opened it, wait behind it and get the answer the user gives in that dialog. A request
// that comes later opens a dialog of its own, which acts on its own pair only.
//
// Only the answer given in the dialog that led the queue is applied to the requests behind it;
// closing a dialog without choosing counts as cancel. GUI thread only.

#include <chrono>
#include <list>
#include <string>
#include <utility>
#include <vector>

class move_request_queue {
public:
    using move_pair = std::pair<std::string, std::string>;  // source, destination (UTF-8)
    static constexpr std::chrono::seconds join_window{2};

    enum class admission {
        open_leading,  // opens a dialog whose answer the later requests follow
        open_alone,    // opens a dialog that answers for itself only
        queued,        // waits for the open dialog's answer
    };

    admission admit(const move_pair& request);
    // After the leading dialog closed: the pairs that waited behind it, in arrival order. The
    // queue is empty afterwards.
    std::list<move_pair> take_followers();
    bool dialog_open() const { return !pending_.empty(); }

    // Test knob: the last answer given in any dialog of the kind: 0 none, then per window kind.
    int last_choice() const { return last_choice_; }

    void set_last_choice(int choice) { last_choice_ = choice; }

    // Test knob: forgets everything.
    void clear();

private:
    std::list<move_pair> pending_;
    std::chrono::steady_clock::time_point first_request_time_{};
    int last_choice_ = 0;
};

// The pair of a request, whose list holds the source first, then the destination. A list of
// fewer than two paths gives nothing to move: false, with a log line naming the window.
bool read_move_pair(const std::vector<std::string>& paths, const char* window,
                    move_request_queue::move_pair& out);
