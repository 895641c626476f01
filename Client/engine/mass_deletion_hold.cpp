/*
 * Stops a large batch of local deletions from reaching the platform until the user has answered.
 * hold_running_deletions measures the batch against the local tree and, when it is large enough,
 * moves the deletions out of the event list into the hold. The hold stores them per task under a
 * question number, and the answer either sends them on as local events or passes them to the
 * stored keep action. Later deletions of a task that is already held join the same batch. The
 * mutex covers only the table of held batches; questions, logging and keep actions run outside it.
 */
#include "engine/mass_deletion_hold.h"

#include "api/foldersmanip.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/seam.h"
#include "engine/event_filter.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/mass_deletion_question.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>

namespace {

std::string taid(int task_id) { return "[MASS] taid=" + std::to_string(task_id) + " "; }

// Looks at the disk at the moment of the call: an element that has come back since its deletion
// was noted no longer counts. A null event is never missing.
bool still_missing(const SharedLocalEvent& event) {
    return event && !genericfilesystem::exists_utf8(event->path);
}

}  // namespace

namespace mass_deletion {

bool is_mass(std::size_t deleted, std::size_t entries) {
    if (entries == 0 || deleted == 0) return false;
    // A task's only file going is no more than any single deletion: nothing to hold it for.
    return (deleted >= entries && entries > 1) || (2 * deleted > entries && deleted >= lower_bound);
}

tree_count count_in_local_tree(int task_id, const std::vector<std::string>& paths) {
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (const std::string& path : paths) sorted.push_back(genericfilesystem::generic_path_utf8(path));
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // A path inside another deleted one is counted with it.
    std::vector<std::string> outermost;
    for (const std::string& path : sorted)
        if (outermost.empty() || !genericfilesystem::is_sub_path(outermost.back(), path, true))
            outermost.push_back(path);

    tree_count count;
    // The tree nodes are used only inside this callback. Without an entry or a local root the
    // count stays as it was initialised.
    folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
        if (!entry || !entry->local_root) return;
        count.entries = foldersmanip::count_files(entry->local_root.get());
        for (const std::string& path : outermost) {
            const auto end = tree_walk::walk(*entry, path, local_tree_index);
            if (!end) continue;
            if (end->at_root) {
                // The deleted path is the task's root itself, so everything is gone and the
                // remaining paths would add nothing. The return leaves the callback, not the
                // function.
                count.deleted = count.entries;
                return;
            }
            if (const FolderInfo* folder = tree_walk::subfolder_named(end->folder, end->last))
                count.deleted += foldersmanip::count_files(folder);
            else if (tree_walk::file_named(end->folder, end->last))
                count.deleted += 1;
        }
    });
    return count;
}

QList<SharedLocalEvent> take_deletions(QList<SharedLocalEvent>& events) {
    QList<SharedLocalEvent> taken;
    for (auto it = events.begin(); it != events.end();) {
        // Finished events and null pointers stay in the caller's list, and the deletions taken
        // keep their order.
        if (*it && !(*it)->done && (*it)->type == LocalElementDeleted) {
            taken.append(*it);
            it = events.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void hold_running_deletions(int task_id, QList<SharedLocalEvent>& events) {
    std::vector<std::string> paths;
    for (const SharedLocalEvent& event : events)
        if (event && !event->done && event->type == LocalElementDeleted) paths.push_back(event->path);
    if (paths.empty()) return;
    mass_deletion_hold& hold = mass_deletion_hold::instance();
    if (hold.holds(task_id)) {
        QList<SharedLocalEvent> taken = take_deletions(events);
        // The batch may be answered or forgotten between holds and join, as each takes the mutex
        // separately. The deletions then go back to the end of the list and are measured like a
        // new batch.
        if (hold.join(task_id, taken)) return;
        events.append(taken);
    }
    const tree_count count = count_in_local_tree(task_id, paths);
    if (!is_mass(count.deleted, count.entries)) return;
    const std::string root = folder_tree_registry::instance()->root_path(task_id);
    // take_deletions empties the caller's list of them, so they cannot also be processed as
    // ordinary events while the question is open.
    hold.hold(task_id, root, count.deleted, take_deletions(events), fetch_back);
}

void fetch_back(const QList<SharedLocalEvent>& deletions) {
    // A folder brings back what it held: the deletions inside it are not asked for again.
    std::vector<std::string> folders;
    for (const SharedLocalEvent& event : deletions)
        if (event && !event->isFile) folders.push_back(genericfilesystem::generic_path_utf8(event->path));
    const auto inside_another = [&](const std::string& path) {
        const std::string own = genericfilesystem::generic_path_utf8(path);
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            // A folder's own event is in the list too; the inequality keeps it from being taken
            // for its own parent and skipped.
            return folder != own && genericfilesystem::is_sub_path(folder, own, false);
        });
    };
    for (const SharedLocalEvent& event : deletions) {
        if (!still_missing(event) || inside_another(event->path)) continue;
        cancel_local_event(event);
        event->markDone();
    }
}

}  // namespace mass_deletion

mass_deletion_hold& mass_deletion_hold::instance() {
    static mass_deletion_hold hold;
    return hold;
}

bool mass_deletion_hold::hold(int task_id, const std::string& folder, std::size_t count,
                              const QList<SharedLocalEvent>& deletions, keep_action keep) {
    unsigned question = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held& entry = held_[task_id];
        entry.folder = folder;
        entry.deletions.append(deletions);
        entry.keep = std::move(keep);
        // The entry is complete before anyone is asked, so an answer can find it at once. A second
        // hold for the same task adds its deletions to the batch but replaces the number, which
        // makes the answer to the earlier question void.
        entry.question = question = ++next_question_;
    }
    logger::instance()->log(taid(task_id) + std::to_string(count) + " elements supprimes en local d'un seul coup dans \"" +
                                folder + "\" : les suppressions sont retenues",
                            loglevel::warn);
    const auto asker = seam<mass_deletion_question>::get();
    // Asked without the mutex: answered locks it, and an answer given from within ask would
    // otherwise deadlock.
    if (asker && asker->ask(folder, count, [this, task_id, question](bool delete_them) {
            answered(task_id, question, delete_them);
        }))
        return true;

    held kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = held_.find(task_id);
        // With no one to ask, the batch is withdrawn only if it is still the one stored above. If
        // it was forgotten or a newer question took it over, it is left alone.
        if (it == held_.end() || it->second.question != question) return false;
        kept = std::move(it->second);
        held_.erase(it);
    }
    logger::instance()->log(taid(task_id) + "Personne pour confirmer la suppression de " + std::to_string(count) +
                                " elements dans \"" + folder +
                                "\" : rien n'est supprime sur la plateforme, les elements en sont recuperes",
                            loglevel::warn);
    error_manager::instance()->add_local_safety_error(local_safety_reason::mass_deletion, folder, count);
    // The batch has already been moved out of the table, so the keep action may call back into the
    // hold without meeting the mutex or its own entry.
    if (kept.keep) kept.keep(kept.deletions);
    return false;
}

bool mass_deletion_hold::holds(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.count(task_id) != 0;
}

bool mass_deletion_hold::join(int task_id, const QList<SharedLocalEvent>& deletions) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(task_id);
    // False tells the caller that the deletions were not taken and are still its own to handle.
    if (it == held_.end()) return false;
    it->second.deletions.append(deletions);
    return true;
}

void mass_deletion_hold::forget(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An answer that arrives afterwards finds no entry and does nothing; the deletions are neither
    // sent nor handed to the keep action.
    held_.erase(task_id);
}

void mass_deletion_hold::forget_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
}

void mass_deletion_hold::answered(int task_id, unsigned question, bool delete_them) {
    held answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = held_.find(task_id);
        // If question 4 was replaced by question 5, an answer to 4 stops here and the batch waits
        // for the answer to 5.
        if (it == held_.end() || it->second.question != question) return;
        answer = std::move(it->second);
        held_.erase(it);
    }
    if (!delete_them) {
        logger::instance()->log(taid(task_id) + "Suppressions conservees par l'utilisateur dans \"" + answer.folder +
                                    "\" : les elements sont recuperes depuis la plateforme",
                                loglevel::info);
        if (answer.keep) answer.keep(answer.deletions);
        return;
    }
    logger::instance()->log(taid(task_id) + "Suppressions confirmees par l'utilisateur dans \"" + answer.folder +
                                "\" : elles sont envoyees a la plateforme",
                            loglevel::info);
    QList<SharedLocalEvent> still;
    for (const SharedLocalEvent& event : answer.deletions)
        if (still_missing(event)) still.append(event);
    EventManager::instance()->addLocalEvents(still);
}
