/*
 * Queues local change records and folds a repeat into its earlier twin when no record between them
 * touches the same entries. Records enter unnumbered at the back; merge_repeats gives them rising
 * numbers and files them in an index by path, so the nearest earlier record is found by look-ups,
 * not by a walk over the queue. numbers_ runs parallel to the front of records_, and whatever lies
 * past its end is still to be merged. Taking a record out can mark the index stale; the next merge
 * then starts again from the first record.
 */
#include "engine/pending_local_records.h"

#include <algorithm>
#include <string_view>

namespace {

bool is_repeat(const LocalEventEntity& a, const LocalEventEntity& b) {
    return a.isFile == b.isFile && a.type == b.type && a.path == b.path && a.secondPath == b.secondPath;
}

// The record keeps its place and the later repeat goes. A file still being written is reported
// again and again: it has settled only once its last report is old enough, not its first.
void absorb(LocalEventEntity& kept, const LocalEventEntity& repeat) {
    kept.timeStamp = std::max(kept.timeStamp, repeat.timeStamp);
}

// The same entry, or one inside the other.
bool same_or_nested(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
    // "/s/a" and "/s/ab" share a prefix, but the character after it is "b", not "/", so they are
    // not nested.
    return longer.size() == shorter.size() || longer[shorter.size()] == '/';
}

bool touches_same_entries(const LocalEventEntity& a, const LocalEventEntity& b) {
    for (const std::string* left : {&a.path, &a.secondPath})
        for (const std::string* right : {&b.path, &b.secondPath})
            if (same_or_nested(*left, *right)) return true;
    return false;
}

// Calls `each` with every folder above the entry that lies below the root (of `root_size`
// characters, its "/" included), nearest last.
template <typename Each>
void for_each_folder_above(std::string_view entry, std::size_t root_size, Each each) {
    // With root "/s/" the entry "/s/a/b/c" gives "/s/a" and then "/s/a/b"; neither the root nor
    // the entry itself is passed on.
    for (std::size_t at = entry.find('/', root_size); at != std::string_view::npos; at = entry.find('/', at + 1))
        each(entry.substr(0, at));
}

}  // namespace

void pending_local_records::numbered::add(std::uint64_t number, LocalEventEntity* record) {
    // A move from "/s/a/x" to "/s/a/y" reaches the list of "/s/a" twice with one number. Looking
    // at the last item is enough because numbers only rise, which the binary search in remove
    // relies on too.
    if (!items_.empty() && items_.back().first == number) return;
    items_.emplace_back(number, record);
}

void pending_local_records::numbered::remove(std::uint64_t number) {
    if (empty()) return;
    if (items_[head_].first == number) {
        ++head_;
    } else {
        const auto at = std::lower_bound(items_.begin() + static_cast<std::ptrdiff_t>(head_), items_.end(), number,
                                         [](const auto& item, std::uint64_t n) { return item.first < n; });
        if (at == items_.end() || at->first != number) return;
        items_.erase(at);
    }
    // What was taken from the front is given back once it is half of what is held.
    if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
    } else if (head_ * 2 > items_.size()) {
        // With 5 items and head_ at 3, the three taken ones are erased and 2 stay.
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void pending_local_records::append(const QList<LocalEventEntity*>& records) { records_.append(records); }

LocalEventEntity* pending_local_records::takeAt(int index) {
    LocalEventEntity* record = records_.takeAt(index);
    if (static_cast<std::size_t>(index) >= numbers_.size()) return record;
    const std::uint64_t number = numbers_[static_cast<std::size_t>(index)];
    numbers_.erase(numbers_.begin() + index);
    // The record's paths must still be those it was indexed under, or its number stays behind with
    // a pointer already handed out.
    remove_from_index(number, *record);
    // With the record gone, an older record and a later repeat of it may have nothing between
    // them any more; only an older record touching the same entries can be such a one.
    if (!stale_ && older_one_touches(*record, number)) stale_ = true;
    return record;
}

void pending_local_records::clear() {
    records_.clear();
    drop_index();
}

bool pending_local_records::below_root(const std::string& entry) const {
    return entry.size() > root_.size() && entry.compare(0, root_.size(), root_) == 0;
}

bool pending_local_records::is_outside_root(const LocalEventEntity& record) const {
    return !below_root(record.path) || (!record.secondPath.empty() && !below_root(record.secondPath));
}

void pending_local_records::merge_repeats(const std::string& root) {
    if (root != root_) {
        root_ = root;
        stale_ = true;
    }
    if (stale_) drop_index();
    const int first_new = static_cast<int>(numbers_.size());
    for (int index = first_new; index < records_.size(); ++index)
        if (is_outside_root(*records_[index])) {
            // Their folders above are not the root's: compared one by one, as before.
            merge_repeats_by_scan();
            return;
        }
    // index equals numbers_.size() at each turn, so push_back puts the number at the record's own
    // place. After a repeat is folded index stays put, as the next record has slid into its place.
    for (int index = first_new; index < records_.size();) {
        LocalEventEntity* record = records_[index];
        LocalEventEntity* earlier = nearest_touching(*record);
        // Only the nearest counts: write a, write b, write a folds into one write of a, while
        // write a, delete a, write a keeps all three.
        if (earlier && is_repeat(*earlier, *record)) {
            absorb(*earlier, *record);
            delete records_.takeAt(index);
            continue;
        }
        const std::uint64_t number = next_number_++;
        add_to_index(number, record);
        numbers_.push_back(number);
        ++index;
    }
}

void pending_local_records::merge_repeats_by_scan() {
    for (int i = 0; i < records_.size(); ++i) {
        LocalEventEntity* kept = records_[i];
        for (int j = i + 1; j < records_.size();) {
            const LocalEventEntity* other = records_[j];
            // The repeat test comes first, since a repeat touches the same entries too and would
            // end the walk.
            if (is_repeat(*other, *kept)) {
                absorb(*kept, *other);
                delete records_.takeAt(j);
                continue;
            }
            if (touches_same_entries(*other, *kept)) break;
            ++j;
        }
    }
    // Deletions above may have put numbers_ out of step with records_; once emptied, the next
    // merge goes over the whole queue.
    drop_index();
}

LocalEventEntity* pending_local_records::nearest_touching(const LocalEventEntity& record) const {
    // Number 0 stands for none found, so real numbers have to start above it.
    std::pair<std::uint64_t, LocalEventEntity*> nearest{0, nullptr};
    const auto latest_in = [&](std::string_view key, numbered at_entry::*list) {
        const auto found = entries_.find(std::string(key));
        if (found == entries_.end()) return;
        const numbered& records = found->second.*list;
        if (!records.empty() && records.last().first > nearest.first) nearest = records.last();
    };
    for (const std::string* entry : {&record.path, &record.secondPath}) {
        if (entry->empty()) continue;
        // Records at or below the entry are filed under its own key. Folders above are asked for
        // exact records only: one of "/s/a/x" is also filed at or below "/s/a", yet does not touch
        // "/s/a/b".
        latest_in(*entry, &at_entry::at_or_below);
        for_each_folder_above(*entry, root_.size(),
                              [&](std::string_view folder) { latest_in(folder, &at_entry::exactly); });
    }
    return nearest.second;
}

// With write a (1), delete a (2), write a (3), taking out 2 finds 1, so 1 and 3 are compared again
// at the next merge. Taking the oldest record finds none and the index stays.
bool pending_local_records::older_one_touches(const LocalEventEntity& record, std::uint64_t number) const {
    bool older = false;
    const auto look_in = [&](std::string_view key, numbered at_entry::*list) {
        const auto found = entries_.find(std::string(key));
        if (found == entries_.end()) return;
        const numbered& records = found->second.*list;
        if (!records.empty() && records.first().first < number) older = true;
    };
    for (const std::string* entry : {&record.path, &record.secondPath}) {
        if (entry->empty()) continue;
        look_in(*entry, &at_entry::at_or_below);
        for_each_folder_above(*entry, root_.size(),
                              [&](std::string_view folder) { look_in(folder, &at_entry::exactly); });
    }
    return older;
}

void pending_local_records::add_to_index(std::uint64_t number, LocalEventEntity* record) {
    for (const std::string* entry : {&record->path, &record->secondPath}) {
        if (entry->empty()) continue;
        at_entry& here = entries_[*entry];
        here.exactly.add(number, record);
        here.at_or_below.add(number, record);
        for_each_folder_above(*entry, root_.size(), [&](std::string_view folder) {
            entries_[std::string(folder)].at_or_below.add(number, record);
        });
    }
}

void pending_local_records::remove_from_index(std::uint64_t number, const LocalEventEntity& record) {
    const auto take_out = [&](const std::string& key, bool exactly) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) return;
        if (exactly) found->second.exactly.remove(number);
        found->second.at_or_below.remove(number);
        // A key goes once both its lists are empty, so the index does not keep growing with paths
        // no longer queued.
        if (found->second.exactly.empty() && found->second.at_or_below.empty()) entries_.erase(found);
    };
    for (const std::string* entry : {&record.path, &record.secondPath}) {
        if (entry->empty()) continue;
        take_out(*entry, true);
        for_each_folder_above(*entry, root_.size(),
                              [&](std::string_view folder) { take_out(std::string(folder), false); });
    }
}

void pending_local_records::drop_index() {
    numbers_.clear();
    entries_.clear();
    stale_ = false;
}
