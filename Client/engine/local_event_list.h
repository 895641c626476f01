#pragma once

// A list of local events that also counts the places its events name (the path, and a move's
// second path, in normal form), so that whether one of them names a path costs one look however
// long the list is: a folder made with its content asks that for every entry it holds while the
// first synchronisation's events of the whole tree wait.
//
// The places are counted by a 64-bit hash of their normal form: two paths of one tree sharing a
// hash would let a look find the other's event. A change of an event's paths made in place, while
// the event is in the list, goes through `rewrite`, which counts the list again.
//
// Not thread-safe: the owner holds the list's lock around every use.

#include "engine/local_event_entity.h"

#include <QList>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

class local_event_list {
public:
    using const_iterator = QList<SharedLocalEvent>::const_iterator;

    // The events as they stand: copied, the list is shared until either changes.
    const QList<SharedLocalEvent>& events() const { return events_; }
    const_iterator begin() const { return events_.begin(); }
    const_iterator end() const { return events_.end(); }
    int size() const { return events_.size(); }
    bool isEmpty() const { return events_.isEmpty(); }
    const SharedLocalEvent& first() const { return events_.first(); }
    const SharedLocalEvent& at(int index) const { return events_.at(index); }
    const SharedLocalEvent& operator[](int index) const { return events_.at(index); }

    void append(const SharedLocalEvent& event);
    void prepend(const SharedLocalEvent& event);
    SharedLocalEvent takeAt(int index);
    // Takes out every event that matches, in order.
    QList<SharedLocalEvent> take_if(const std::function<bool(const SharedLocalEvent&)>& matches);
    // Runs a change of the list or of its events' paths, then counts the places again when the
    // change says it made one.
    void rewrite(const std::function<bool(QList<SharedLocalEvent>&)>& change);

    // Whether an event of the list names the path (normal form).
    bool names(const std::string& normal_path) const;

private:
    void count(const SharedLocalEvent& event, int by);
    void count_place(const std::string& path, int by);

    QList<SharedLocalEvent> events_;
    std::unordered_map<std::size_t, int> places_;
};

// The events of one sync task dropped from the list.
void drop_task_events_of(local_event_list& list, int task_id);
