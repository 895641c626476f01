/*
 * Keeps a count for each path hash in step with the list, so that `names` needs one hash look.
 * Adding or taking an event changes the list first, then the counts through `count`, which hands
 * both paths of the event to `count_place`. `rewrite` gives the caller the bare list instead and
 * counts everything from nothing.
 */
#include "engine/local_event_list.h"

#include "filesystem/genericfilesystem.h"

#include <algorithm>

namespace {

// The hash of the path's normal form, made without a copy when it is in that form already.
std::size_t place_key(const std::string& path) {
    if (path.find("//") == std::string::npos) return std::hash<std::string>{}(path);
    return std::hash<std::string>{}(genericfilesystem::generic_path_utf8(path));
}

}  // namespace

void local_event_list::count_place(const std::string& path, int by) {
    if (path.empty()) return;
    const std::size_t key = place_key(path);
    const auto found = places_.find(key);
    if (found == places_.end()) {
        // A decrease for a place that has no count is ignored, so no entry starts at zero or
        // below.
        if (by > 0) places_.emplace(key, by);
        return;
    }
    found->second += by;
    // Erased at zero because `names` tests presence, not the number: two events on one path count
    // 2, taking one leaves 1 and the path is still named, taking the other removes it.
    if (found->second <= 0) places_.erase(found);
}

void local_event_list::count(const SharedLocalEvent& event, int by) {
    if (!event) return;
    count_place(event->path, by);
    count_place(event->secondPath, by);
}

void local_event_list::append(const SharedLocalEvent& event) {
    events_.append(event);
    count(event, 1);
}

void local_event_list::prepend(const SharedLocalEvent& event) {
    events_.prepend(event);
    count(event, 1);
}

SharedLocalEvent local_event_list::takeAt(int index) {
    SharedLocalEvent event = events_.takeAt(index);
    count(event, -1);
    return event;
}

QList<SharedLocalEvent> local_event_list::take_if(const std::function<bool(const SharedLocalEvent&)>& matches) {
    QList<SharedLocalEvent> taken;
    QList<SharedLocalEvent> kept;
    for (const SharedLocalEvent& event : events_) (matches(event) ? taken : kept).append(event);
    if (taken.isEmpty()) return taken;
    events_.swap(kept);
    for (const SharedLocalEvent& event : taken) count(event, -1);
    return taken;
}

void local_event_list::rewrite(const std::function<bool(QList<SharedLocalEvent>&)>& change) {
    // The change must return true whenever it altered an event or a path, since false leaves the
    // old counts in place.
    if (!change(events_)) return;
    places_.clear();
    for (const SharedLocalEvent& event : events_) count(event, 1);
}

bool local_event_list::names(const std::string& normal_path) const {
    // Hashed as given, without the normalising of `place_key`, so the caller must pass the normal
    // form.
    return places_.count(std::hash<std::string>{}(normal_path)) != 0;
}

void drop_task_events_of(local_event_list& list, int task_id) {
    list.take_if([task_id](const SharedLocalEvent& e) { return e && e->taskId == task_id; });
}
