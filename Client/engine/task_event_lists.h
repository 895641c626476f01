#pragma once

// The events of one sync task in a list of shared event pointers: found or dropped. The caller
// holds the list's lock.

#include <algorithm>

template <class List>
bool holds_task_event(const List& list, int task_id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e && e->taskId == task_id; });
}

template <class List>
void drop_task_events_of(List& list, int task_id) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e && e->taskId == task_id; }),
               list.end());
}
