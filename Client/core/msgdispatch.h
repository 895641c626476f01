#pragma once

// The process-wide post office between the engine's threads and the GUI thread.
//
// A message is a heap-allocated property bag. It belongs to the dispatcher from the moment it is
// sent or posted until a reader takes it; the reader then owns it (the unique_ptr says so).
// Two stores: one mailbox, from which a reader takes every message holding a field of a given
// name, and named groups, each a queue that a reader takes as a whole.
//
// Lock order: the mailbox lock before a message's own lock. A thread holding a message's lock
// must not call the mailbox operations; senders fill a message completely before sending it.
//
// The process-wide dispatcher rings the GUI's refresh bell (refresh_bell.h) for every message
// stored, once its lock is released.

#include "core/genericcontainer.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

template <typename K, typename G>
class msgdispatcher {
public:
    using message = genericcontainer<K>;
    using message_ptr = std::unique_ptr<message>;

    msgdispatcher() = default;
    msgdispatcher(const msgdispatcher&) = delete;
    msgdispatcher& operator=(const msgdispatcher&) = delete;
    virtual ~msgdispatcher() = default;

    // Appends the message to the mailbox; a null message is ignored.
    void send(message_ptr msg) {
        if (!msg) return;
        {
            std::lock_guard<std::mutex> lock(mailbox_mutex);
            mailbox.push_back(std::move(msg));
        }
        stored();
    }

    // Appends the message to the queue of the group, creating the group at the end when missing.
    // A null message is ignored.
    void post(message_ptr msg, const G& group) {
        if (!msg) return;
        store_in_group(std::move(msg), group);
        stored();
    }

    // Takes out of the mailbox, oldest first, every message holding a field named key; the
    // others stay in place and in order. Empty when none matches.
    std::vector<message_ptr> fetch_messages(const K& key) {
        std::vector<message_ptr> taken;
        std::lock_guard<std::mutex> lock(mailbox_mutex);
        for (auto it = mailbox.begin(); it != mailbox.end();) {
            if ((*it)->contains(key)) {
                taken.push_back(std::move(*it));
                it = mailbox.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    // Takes the whole group out, its messages in posting order; a later post creates it anew.
    // Empty when there is no such group.
    std::vector<message_ptr> fetch_group(const G& group) {
        std::lock_guard<std::mutex> lock(groups_mutex);
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            if (it->first == group) {
                std::vector<message_ptr> taken = std::move(it->second);
                groups.erase(it);
                return taken;
            }
        }
        return {};
    }

protected:
    // After a message was stored, outside the dispatcher's locks.
    virtual void stored() {}

private:
    void store_in_group(message_ptr msg, const G& group) {
        std::lock_guard<std::mutex> lock(groups_mutex);
        for (auto& entry : groups) {
            if (entry.first == group) {
                entry.second.push_back(std::move(msg));
                return;
            }
        }
        groups.emplace_back(group, std::vector<message_ptr>{});
        groups.back().second.push_back(std::move(msg));
    }

    std::mutex mailbox_mutex;
    std::list<message_ptr> mailbox;
    std::mutex groups_mutex;
    std::list<std::pair<G, std::vector<message_ptr>>> groups;
};

class msgdispatch : public msgdispatcher<std::string, std::string> {
public:
    // The dispatcher, created empty on first use.
    static msgdispatch* instance();

    // Deletes the dispatcher with any message nobody took; a later instance() makes a new one.
    // Nobody may still be using the old instance.
    static void destroy_instance();

protected:
    void stored() override;
};

extern template class msgdispatcher<std::string, std::string>;
