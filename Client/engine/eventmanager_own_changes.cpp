// The changes the client makes on disk itself, announced before it makes them so that the
// folder watcher's report of each is dropped once instead of being sent back to the platform.

#include "engine/eventmanager.h"

#include "filesystem/genericfilesystem.h"
#include "platform/clock.h"

namespace {
LocalEventEntity in_normal_form(LocalEventEntity event) {
    event.path = genericfilesystem::generic_path_utf8(event.path);
    return event;
}
}  // namespace

void EventManager::drop_expired_own_changes_locked() {
    const auto now = plat::monotonic_now();
    ignoredLocalChanges.erase(std::remove_if(ignoredLocalChanges.begin(), ignoredLocalChanges.end(),
                                             [&](const own_change& change) {
                                                 return now - change.registered >= own_change_lifetime;
                                             }),
                              ignoredLocalChanges.end());
}

void EventManager::addIgnoredLocalChange(LocalEventEntity event) {
    own_change change{in_normal_form(std::move(event)), plat::monotonic_now()};
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    for (const own_change& known : ignoredLocalChanges) {
        if (known.event.path == change.event.path && known.event.type == change.event.type) return;
    }
    ignoredLocalChanges.append(std::move(change));
}

void EventManager::removeIgnoredLocalChange(LocalEventEntity event) {
    const LocalEventEntity normal = in_normal_form(std::move(event));
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    for (auto it = ignoredLocalChanges.begin(); it != ignoredLocalChanges.end(); ++it) {
        if (it->event.path == normal.path && it->event.type == normal.type) {
            ignoredLocalChanges.erase(it);
            return;
        }
    }
}

bool EventManager::matchIgnoredLocalChange(const SharedLocalEvent& event) {
    if (!event) return false;
    const std::string path = genericfilesystem::generic_path_utf8(event->path);
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    for (auto it = ignoredLocalChanges.begin(); it != ignoredLocalChanges.end(); ++it) {
        if (it->event.path == path && it->event.type == event->type) {
            ignoredLocalChanges.erase(it);
            return true;
        }
    }
    return false;
}

QList<LocalEventEntity> EventManager::ignoredLocalChangesCopy() {
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    QList<LocalEventEntity> copy;
    for (const own_change& change : ignoredLocalChanges) copy.append(change.event);
    return copy;
}
