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
// a change made to a record in place (`changed_in_place`) drops it, and the next merge starts
// afresh.
//
// Not thread-safe: the watcher holds its lock around every use. Owns no record: whoever takes
// one out deletes it.

#include "engine/local_event_entity.h"

#include <QList>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
    void changed_in_place() { drop_index(); }

    // Folds the repeats among the records (the repeats are deleted). `root` is the watched
    // folder, with its "/": records of entries outside it are compared with every later record.
    void merge_repeats(const std::string& root);
    // The same by comparing each record with the ones after it.
    void merge_repeats_by_scan();

private:
    // Records in the order they came, by number; taken out mostly from the front.
    class numbered {
    public:
        bool empty() const { return head_ == items_.size(); }
        const std::pair<std::uint64_t, LocalEventEntity*>& first() const { return items_[head_]; }
        const std::pair<std::uint64_t, LocalEventEntity*>& last() const { return items_.back(); }
        void add(std::uint64_t number, LocalEventEntity* record);
        void remove(std::uint64_t number);

    private:
        std::vector<std::pair<std::uint64_t, LocalEventEntity*>> items_;
        std::size_t head_ = 0;
    };
    struct at_entry {
        numbered exactly;      // records with an entry exactly there
        numbered at_or_below;  // records with an entry there or below
    };

    bool below_root(const std::string& entry) const;
    bool is_outside_root(const LocalEventEntity& record) const;
    // The nearest earlier record that touches the entries, null when none.
    LocalEventEntity* nearest_touching(const LocalEventEntity& record) const;
    // Whether a record older than `number` touches the record's entries.
    bool older_one_touches(const LocalEventEntity& record, std::uint64_t number) const;
    void add_to_index(std::uint64_t number, LocalEventEntity* record);
    void remove_from_index(std::uint64_t number, const LocalEventEntity& record);
    void drop_index();

    QList<LocalEventEntity*> records_;
    // The record number of each of the first `numbers_.size()` records: those indexed and merged.
    std::deque<std::uint64_t> numbers_;
    std::unordered_map<std::string, at_entry> entries_;
    std::uint64_t next_number_ = 1;
    std::string root_;
    // The merged records may hold repeats again: one taken out stood between an older record
    // and a later repeat of it.
    bool stale_ = false;
};
