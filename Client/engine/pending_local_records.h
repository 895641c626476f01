#pragma once

// The folder watcher's records not yet handed on, in detection order, with the merge of repeats.
//
// A record repeats an earlier one when both have the same kind (file or folder), type, path and
// second path; the repeat goes and the earlier record keeps its place, with the later detection
// time. A later record of the same paths is no longer a repeat once something else happened
// there in between ("a -> b, b -> a, a -> b" keeps its last move, "made, moved away, made again"
// its last creation): what counts is the nearest earlier record that touches the same entries
// (the same ones, or one inside the other).
//
// The records are kept indexed by entry, so that merging a read's new records costs the same
// however many wait: a watcher holding the thousands of files its own program just wrote merges
// each new report without going over them all again. The index follows every record taken out;
// a change made to a record in place (`changed_in_place`) has the next merge start afresh.
//
// Not thread-safe: the watcher holds its lock around every use. Owns no record: whoever takes
// one out deletes it.

#include "engine/local_event_entity.h"

#include <QList>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>

class pending_local_records {
public:
    using const_iterator = QList<LocalEventEntity*>::const_iterator;

    int size() const { return records_.size(); }
    bool isEmpty() const { return records_.isEmpty(); }
    LocalEventEntity* operator[](int index) const { return records_[index]; }
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }

    // New records go at the end; the next `merge_repeats` folds them.
    void append(const QList<LocalEventEntity*>& records);
    LocalEventEntity* takeAt(int index);
    // Forgets every record (without deleting them).
    void clear();
    // A record's type or paths were changed where it stands.
    void changed_in_place() { stale_ = true; }

    // Folds the repeats among the records (the repeats are deleted). `root` is the watched
    // folder, with its "/": records of entries outside it are compared with every later record.
    void merge_repeats(const std::string& root);
    // The same by comparing each record with the ones after it.
    void merge_repeats_by_scan();

private:
    struct indexed {
        LocalEventEntity* record;
        // The entries as indexed, for taking the record out of the index whatever it holds then.
        std::string path;
        std::string second_path;
    };
    using records_by_key = std::unordered_map<std::string, std::set<std::uint64_t>>;

    bool below_root(const std::string& entry) const;
    bool is_outside_root(const LocalEventEntity& record) const;
    // The nearest earlier record that touches the entries, 0 when none.
    std::uint64_t nearest_touching(const std::string& path, const std::string& second_path) const;
    // Whether a record older than `number` touches the entries.
    bool older_one_touches(const std::string& path, const std::string& second_path, std::uint64_t number) const;
    void add_to_index(std::uint64_t number, LocalEventEntity* record);
    void remove_from_index(std::uint64_t number);
    void drop_index();

    QList<LocalEventEntity*> records_;
    // The record number of each of the first `numbers_.size()` records: those indexed and merged.
    std::deque<std::uint64_t> numbers_;
    std::unordered_map<std::uint64_t, indexed> by_number_;
    records_by_key exactly_;      // records with an entry exactly there
    records_by_key at_or_below_;  // records with an entry there or below
    std::uint64_t next_number_ = 1;
    std::string root_;
    // The merged records may hold repeats again: a record was changed in place, or one taken out
    // stood between an older record and a later repeat of it.
    bool stale_ = false;
};
