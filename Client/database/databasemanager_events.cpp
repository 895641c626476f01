// The database manager's event-number methods (table eventnumber of config.db).

#include "api/model/remoteevententity.h"
#include "database/databasemanager_frame.h"
#include "database/eventnumber_statements.h"
#include "database/eventnumber_store.h"
#include "database/eventnumber_table.h"
#include "database/taskmanager.h"

bool databasemanager::addEventNumber(const RemoteEventEntity& event, bool insert_only) {
    // Ids below 1 are not stored and still count as success: an event with id 0 returns true
    // without the file being touched.
    if (event.eventId < 1)
        return true;
    return on_config(false, [&](sqlite3* db) {
        // insert_only skips the lookup and is for events the caller knows to be new, since nothing
        // here checks for an existing row.
        if (insert_only)
            return eventnumbers::insert_row(event, db);
        const auto stored = eventnumbers::select_one(event.eventId, event.taskId, db);
        // Only a row of this very event and this very task is updated; anything else leads to an
        // insert. The lookup and the write share one on_config call.
        if (stored && stored->eventId == event.eventId && stored->taskId == event.taskId)
            return eventnumbers::update_row(event, true, db);
        return eventnumbers::insert_row(event, db);
    });
}

bool databasemanager::addEventNumbers(const QList<RemoteEventEntity>& events) {
    if (events.isEmpty())
        return true;
    return on_config(false, [&](sqlite3* db) { return eventnumbers::write_rows(events, db); });
}

// A null batch is a failure, while an empty list in the overload above is a success with nothing
// to do.
bool databasemanager::addEventNumbers(eventnumberbatch* batch) {
    if (!batch)
        return false;
    return on_config(false, [&](sqlite3* db) { return eventnumbers::write_batch(*batch, db); });
}

namespace {
// Past this many waiting marks the thread that adds one writes them all.
constexpr std::size_t done_marks_limit = 256;
}  // namespace

// Takes one of two ways: a finished event with a positive id is queued as a mark and written later
// with others, while anything else updates its row at once.
bool databasemanager::saveEventNumber(qint64 event_id, bool done, int task_id, int attempts,
                                      const QDateTime& last_try, bool force) {
    // force lets ids of 0 and below through. They still miss the queue, which wants a positive id:
    // event -1 with done and force set goes straight to update_row.
    if (event_id <= 0 && !force)
        return true;
    if (done && event_id > 0) {
        // Once done for one task, the event is done for every other task that had not seen it.
        done_mark mark;
        mark.event_id = event_id;
        mark.task_id = task_id;
        mark.retries = attempts;
        mark.last_try = last_try;
        // Null entries, task id 0 and the finishing task are left out. With tasks 1, 2 and 3 and
        // the event done for 2, the mark lists 1 and 3.
        for (const TaskInfo* task : TaskManager::instance()->getTasks())
            if (task && task->task_id != 0 && task->task_id != task_id)
                mark.other_tasks.push_back(task->task_id);
        // Reaching 256 makes this call write the marks and return that result. Below it, the
        // writer is woken and true means queued, not yet stored.
        if (done_marks_.add(std::move(mark)) >= done_marks_limit)
            return flushDoneMarks();
        eventnumberstore::wake_writer();
        return true;
    }
    RemoteEventEntity event;
    event.eventId = event_id;
    event.done = done;
    event.taskId = task_id;
    event.retries = attempts;
    event.lastTryDate = last_try;
    return on_config(false, [&](sqlite3* db) { return eventnumbers::update_row(event, true, db); });
}

bool databasemanager::flushDoneMarks() {
    if (done_marks_.empty())
        return true;
    // The work writes nothing itself: it reports whether the queue is empty by the time on_config
    // runs it. Marks still waiting then make the flush return false.
    return on_config(false, [this](sqlite3*) { return done_marks_.empty(); });
}

bool databasemanager::write_done_marks(sqlite3* db) {
    // take hands the waiting marks over to this call, which from here on is the only holder of
    // them.
    std::vector<done_mark> marks = done_marks_.take();
    if (marks.empty())
        return true;
    if (eventnumbers::write_done(marks, db))
        return true;
    // After a failed write the marks return to the queue for a later attempt; without this they
    // would be lost, although saveEventNumber has already answered true for them.
    done_marks_.put_back(std::move(marks));
    return false;
}

bool databasemanager::updateEventNumber(const RemoteEventEntity& event) {
    return on_config(false, [&](sqlite3* db) { return eventnumbers::update_row(event, true, db); });
}

// Differs from updateEventNumber only in the false handed to update_row; addEventNumber and
// saveEventNumber use the true form.
bool databasemanager::updateEventNumberWithTask(const RemoteEventEntity& event) {
    return on_config(false,
                     [&](sqlite3* db) { return eventnumbers::update_row(event, false, db); });
}

RemoteEventEntity databasemanager::getEventNumber(qint64 event_id) {
    return on_config(RemoteEventEntity(), [&](sqlite3* db) {
        // No task is given, so the search is by event id alone. A default entity stands both for
        // no row and for no database.
        auto stored = eventnumbers::select_one(event_id, std::nullopt, db);
        return stored ? *stored : RemoteEventEntity();
    });
}

QList<RemoteEventEntity> databasemanager::getEventNumbers() {
    return on_config(QList<RemoteEventEntity>(),
                     [](sqlite3* db) { return eventnumbers::select_rows(std::nullopt, db); });
}

QList<RemoteEventEntity> databasemanager::getEventNumbersOfTask(int task_id) {
    return on_config(QList<RemoteEventEntity>(),
                     [&](sqlite3* db) { return eventnumbers::select_rows(task_id, db); });
}

std::unique_ptr<std::vector<ordered_event>> databasemanager::getEventNumbersOrdered(int task_id) {
    return on_config(std::unique_ptr<std::vector<ordered_event>>(),
                     [&](sqlite3* db) { return eventnumbers::select_ordered(task_id, db); });
}

qint64 databasemanager::getLastEventId() {
    return on_config(qint64{0}, [](sqlite3* db) { return eventnumbers::last_event_id(db); });
}

bool databasemanager::deleteEventNumber(qint64 event_id) {
    return on_config(false, [&](sqlite3* db) { return eventnumbers::delete_event(event_id, db); });
}

bool databasemanager::deleteEventNumbers(int task_id) {
    return on_config(false,
                     [&](sqlite3* db) { return eventnumbers::delete_of_task(db, task_id); });
}

bool databasemanager::deleteEventNumbersAbove(int task_id, qint64 event_id) {
    // Logged before the check below, so the message also appears for calls that delete nothing.
    dblog::text("[DBG] Suppression des evenements superieur a evid=" + std::to_string(event_id),
                loglevel::debug);
    if (event_id < 1)
        return true;
    return on_config(false, [&](sqlite3* db) {
        return eventnumbers::delete_above(task_id, event_id, db);
    });
}

bool databasemanager::deleteEventNumbersBelow(int task_id, qint64 event_id) {
    dblog::text("[DBG] Suppression des evenements depuis evid=" + std::to_string(event_id),
                loglevel::debug);
    // Zero passes here, unlike in deleteEventNumbersAbove: rows with negative ids can exist, and a
    // limit of 0 is how the database updater calls the same delete_below.
    if (event_id < 0)
        return true;
    return on_config(false, [&](sqlite3* db) {
        return eventnumbers::delete_below(task_id, event_id, db);
    });
}

bool databasemanager::deleteAllEventNumbers() {
    return on_config(false, [](sqlite3* db) { return eventnumbers::delete_all(db); });
}
