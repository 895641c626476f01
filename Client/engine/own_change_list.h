#pragma once

// The client's own changes that still wait for the watcher's report, in the order they were
// announced, with how many stand at each path. A burst of downloads keeps hundreds waiting: an
// announcement or a question about a path none of them stands at (nearly every one) is answered
// without going over them all, and the ones that outlived their time, the oldest, go from the
// front.
//
// `Change` has an `event` with its `path`, which must not change while the change is held.
// Not thread-safe: the event manager's lock of its own changes guards every use.

#include <QList>

#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>

namespace own_change_detail {
inline std::atomic<long long> looked_at{0};
}  // namespace own_change_detail

// Changes the lists' look-ups by path have compared since the program started, for the tests.
inline long long own_change_lookups() { return own_change_detail::looked_at.load(); }

template <typename Change>
class own_change_list {
public:
    using iterator = typename QList<Change>::iterator;
    using const_iterator = typename QList<Change>::const_iterator;

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    int size() const { return items_.size(); }
    Change& operator[](int index) { return items_[index]; }

    // The oldest change at the path that `wanted` holds, else end(). The change looked for is
    // mostly at one end: the report of a change announced long ago near the front, a download's
    // second announcement of its file near the back. The walk goes from both ends at once and
    // ends once it has met every change at the path: everything met from the front is older than
    // anything met from the back.
    template <typename Predicate>
    iterator find_at(const std::string& path, Predicate wanted) {
        const auto counted = paths_.find(path);
        if (counted == paths_.end()) return items_.end();
        int left = counted->second;
        iterator front = items_.begin();
        iterator back = items_.end();
        iterator oldest_from_back = items_.end();
        while (left > 0 && front != back) {
            own_change_detail::looked_at.fetch_add(1, std::memory_order_relaxed);
            if (front->event.path == path) {
                if (wanted(*front)) return front;
                --left;
            }
            ++front;
            if (left == 0 || front == back) break;
            --back;
            own_change_detail::looked_at.fetch_add(1, std::memory_order_relaxed);
            if (back->event.path == path) {
                if (wanted(*back)) oldest_from_back = back;
                --left;
            }
        }
        return oldest_from_back;
    }

    void append(Change change) {
        ++paths_[change.event.path];
        items_.append(std::move(change));
    }
    iterator erase(iterator at) {
        forget(at->event.path);
        return items_.erase(at);
    }
    void removeAt(int index) {
        forget(items_[index].event.path);
        items_.removeAt(index);
    }
    // Takes out every change the predicate holds, the others keeping their order.
    template <typename Predicate>
    void remove_if(Predicate taken) {
        auto kept = items_.begin();
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (taken(*it)) {
                forget(it->event.path);
                continue;
            }
            if (kept != it) *kept = std::move(*it);
            ++kept;
        }
        items_.erase(kept, items_.end());
    }
    // Takes out the changes from the front as long as the predicate holds.
    template <typename Predicate>
    void remove_front_while(Predicate taken) {
        auto it = items_.begin();
        while (it != items_.end() && taken(*it)) {
            forget(it->event.path);
            ++it;
        }
        items_.erase(items_.begin(), it);
    }

private:
    void forget(const std::string& path) {
        const auto found = paths_.find(path);
        if (found != paths_.end() && --found->second == 0) paths_.erase(found);
    }

    QList<Change> items_;
    std::unordered_map<std::string, int> paths_;
};
