#pragma once

// Selective-sync changes: the user's choice of which platform folders are synchronised is
// stored as one change per folder (table Changes), and the pass that the apply-changes event
// (type 35) runs resolves them: a change that adds content queues the events that download it,
// one that removes content queues the events that delete it locally, and the change counts the
// events it waits for; once they are all done the next pass sets the folder's remaining bits
// and deletes the row.
//
// Every step works in the task of the folder concerned (the change row's own task).

#include "database/sync_change.h"

#include <QList>
#include <QString>

class FolderInfo;

// The change words, by group (S the folder, D its subfolders, F its files).
enum sync_change_bits : int {
    add_s = 0x0001, add_d = 0x0002, add_f = 0x0004, add_r = 0x0008,
    del_s = 0x0010, del_d = 0x0020, del_f = 0x0040,
    on_s = 0x0100, on_d = 0x0200, on_f = 0x0400,
    off_s = 0x1000, off_d = 0x2000, off_f = 0x4000,
};

// The sync and unsync actions on local folders (wanted mask 7 or 1).
void set_folders_sync_state(const QList<QString>& local_folders, int wanted_mask, int task_id);
// Appends the change from the current to the wanted mask; false (and nothing) for a pair the
// table refuses.
bool compute_sync_state_changes(QList<SyncChange>& out, const FolderInfo* folder, const int* current_mask,
                                const int* wanted_mask);
// Supersedes the stored changes of the same folders (and of folders below them), stores the new
// ones, then has them applied.
void apply_sync_changes(const QList<SyncChange>& changes, int task_id);
// Returns once no cancellation started by apply_sync_changes is still running.
void wait_for_sync_change_cancellations();
// A new selection of the folder selection windows replaces every stored change of the task.
bool replace_folder_selection(int task_id, const QList<SyncChange>& changes);
// After a restart the running changes are made again.
bool reset_and_raise_sync_changes();
// One resolution step of a stored change (in its own task).
void resolve_sync_change(const SyncChange& change);
// Every stored change, in id order (the apply-changes event).
void resolve_pending_sync_changes();
QString describe_sync_change(const SyncChange& change);
