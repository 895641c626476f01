#pragma once

// Mass deletions. When one pass of local changes (the comparison of a task's cache with its
// folder, at start-up or while running, or one hand-on of its watcher) would delete all of the
// task's entries (two at least), or more than half of them and at least 100, the deletions are held and the
// user is asked whether they go to the platform too. Keeping them brings the entries back from
// the platform. With nobody to ask, the deletions are not sent and the entries come back, with
// a log line and an entry in the error list. Further deletions of a task whose question waits
// join the held ones. Nothing is lost either way.

#include "engine/local_event_entity.h"

#include <QList>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mass_deletion {

constexpr std::size_t lower_bound = 100;

bool is_mass(std::size_t deleted, std::size_t entries);

struct tree_count {
    std::size_t deleted = 0;  // files of the task's local tree at or below the paths, each once
    std::size_t entries = 0;  // every file of the task's local tree
};
tree_count count_in_local_tree(int task_id, const std::vector<std::string>& paths);

// The deletions of the list that are still to be handled, taken out of it.
QList<SharedLocalEvent> take_deletions(QList<SharedLocalEvent>& events);

// The comparison's deletions of a running task, held when they make a mass deletion (or join
// a question that waits); the rest stays in the list.
void hold_running_deletions(int task_id, QList<SharedLocalEvent>& events);

// What keeping them does while the task runs: each entry still missing is fetched back from
// the platform.
void fetch_back(const QList<SharedLocalEvent>& deletions);

}  // namespace mass_deletion

class mass_deletion_hold {
public:
    using keep_action = std::function<void(const QList<SharedLocalEvent>& deletions)>;

    static mass_deletion_hold& instance();

    // Holds the task's deletions (`count` entries) and asks the user. True while the answer is
    // awaited. False when nobody can be asked: the keep action has then run, after the log
    // line and the error entry.
    bool hold(int task_id, const std::string& folder, std::size_t count, const QList<SharedLocalEvent>& deletions,
              keep_action keep);
    // Deletions of the task wait for the user's answer.
    bool holds(int task_id);
    // Joins deletions to those the task holds; false (nothing taken) when it holds none.
    bool join(int task_id, const QList<SharedLocalEvent>& deletions);
    // Forgets the task's held deletions without sending anything (the task is removed).
    void forget(int task_id);
    // The same for every task (the end of the engine).
    void forget_all();

private:
    struct held {
        std::string folder;
        QList<SharedLocalEvent> deletions;
        keep_action keep;
        unsigned question = 0;
    };
    void answered(int task_id, unsigned question, bool delete_them);

    std::mutex mutex_;
    std::map<int, held> held_;
    unsigned next_question_ = 0;
};
