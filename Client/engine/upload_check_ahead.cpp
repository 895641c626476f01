#include "engine/upload_check_ahead.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/model/pseudo_folders.h"
#include "api/model/tessalyexception.h"
#include "database/threadcanceller.h"
#include "engine/file_event_marks.h"
#include "engine/folder_tree_registry.h"
#include "engine/suspended_tasks.h"
#include "filesystem/symbolic_links.h"

#include <pthread.h>

#include <algorithm>

namespace {

using steady = std::chrono::steady_clock;

// How often a transfer thread waiting for an answer looks whether it was cancelled.
constexpr std::chrono::milliseconds cancel_look{50};

// Only a file the upload itself would read: a regular file of the task, not reached through a
// link, of a size worth checking ahead.
bool worth_checking(const std::string& path, int task_id) {
    if (suspended_tasks::instance().is_suspended(task_id)) return false;
    try {
        if (passes_through_link(folder_tree_registry::instance()->root_path(task_id), path)) return false;
    } catch (const tessalyexception&) {
        return false;
    }
    const std::optional<file_identity> identity = identity_of_file(path);
    return identity && identity->size != 0 && identity->size <= upload_check_ahead::largest_file;
}

}  // namespace

upload_check_ahead::~upload_check_ahead() { stop(); }

std::vector<std::unique_ptr<upload_check_ahead::entry>>::iterator upload_check_ahead::find(
    const LocalEventEntity* event) {
    return std::find_if(entries_.begin(), entries_.end(), [event](const auto& e) { return e->event == event; });
}

void upload_check_ahead::look_at(const QList<QSharedPointer<LocalEventEntity>>& next) {
    const auto now = steady::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // Uploads that left the queue another way (their task removed, given up) leave their answer.
    for (auto it = entries_.begin(); it != entries_.end();) {
        entry& e = **it;
        if (e.at != stage::asking && now - e.listed > answer_lifetime) {
            to_ask_.erase(std::remove(to_ask_.begin(), to_ask_.end(), &e), to_ask_.end());
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    int added = 0;
    for (const QSharedPointer<LocalEventEntity>& event : next) {
        if (!event || find(event.data()) != entries_.end()) continue;
        auto made = std::make_unique<entry>();
        made->event = event.data();
        made->path = event->path;
        made->parent_id = event->parentId;
        made->task_id = event->taskId;
        made->listed = now;
        to_ask_.push_back(made.get());
        entries_.push_back(std::move(made));
        ++added;
    }
    while (static_cast<int>(pool_.size()) < pool_threads && !to_ask_.empty())
        pool_.emplace_back([this] { work(); });
    // One sleeping thread per new check: the manager looks at the queue several times per
    // upload, mostly finding nothing new, and a thread that is busy looks at the list itself
    // before it sleeps again.
    for (int i = 0; i < added; ++i) wake_.notify_one();
}

void upload_check_ahead::work() {
    // A name of its own: it would otherwise take the event manager's thread's, and be counted
    // and profiled as that thread.
    pthread_setname_np(pthread_self(), "UploadChecks");
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !to_ask_.empty(); });
        if (stopping_) return;
        entry* job = to_ask_.front();
        to_ask_.pop_front();
        job->at = stage::asking;
        const int me = threadcanceller::current_thread_id();
        asking_threads_.push_back(me);
        lock.unlock();
        ask(*job);
        lock.lock();
        asking_threads_.erase(std::find(asking_threads_.begin(), asking_threads_.end(), me));
        job->at = stage::answered;
        answered_.notify_all();
    }
}

// Outside the lock: only this thread touches the entry while it is being asked for.
void upload_check_ahead::ask(entry& job) {
    if (!worth_checking(job.path, job.task_id)) return;
    const std::int64_t folder = platform_folder_id(job.parent_id);
    // Taken before the request: an event that comes while it is on its way moves the mark.
    job.folder_mark = file_event_marks::instance().folder_mark(folder);
    job.asked = steady::now();
    threadcanceller::instance()->clear_current();
    try {
        apifunctions api = apimanager::instance()->get_api();
        early_precheck made;
        auto answer = api.precheck_new_file(job.path, folder, job.task_id, made.digests, made.key);
        if (answer && *answer && (*answer)->state == check_new_file) {
            made.answer = std::move(*answer);
            job.answer = std::move(made);
        }
    } catch (const tessalyexception&) {
        // The transfer thread asks again itself.
    }
    threadcanceller::instance()->clear_current();
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_;
}

std::optional<early_precheck> upload_check_ahead::take(const LocalEventEntity& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = find(&event);
    if (it == entries_.end()) return std::nullopt;
    // The same request the thread would make itself is on its way; a cancelled transfer stops
    // waiting for it.
    const int me = threadcanceller::current_thread_id();
    while (it != entries_.end() && (*it)->at == stage::asking) {
        if (answered_.wait_for(lock, cancel_look) == std::cv_status::timeout &&
            threadcanceller::instance()->is_registered(me))
            return std::nullopt;
        it = find(&event);
    }
    if (it == entries_.end()) return std::nullopt;
    std::unique_ptr<entry> found = std::move(*it);
    entries_.erase(it);
    to_ask_.erase(std::remove(to_ask_.begin(), to_ask_.end(), found.get()), to_ask_.end());
    lock.unlock();
    if (!found->answer || found->path != event.path) return std::nullopt;
    // Written again since: its content is not the one the answer was made for.
    if (identity_of_file(found->path) != found->answer->digests.read_as) return std::nullopt;
    if (steady::now() - found->asked > answer_lifetime) return std::nullopt;
    if (file_event_marks::instance().folder_mark(platform_folder_id(found->parent_id)) != found->folder_mark)
        return std::nullopt;
    lock.lock();
    ++handed_over_;
    return std::move(found->answer);
}

void upload_check_ahead::stop() {
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        to_ask_.clear();
        for (int id : asking_threads_) threadcanceller::instance()->cancel_thread(id, std::string());
        ending.swap(pool_);
        wake_.notify_all();
    }
    for (std::thread& thread : ending) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    answered_.notify_all();
}

int upload_check_ahead::handed_over() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handed_over_;
}

int upload_check_ahead::asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
}
