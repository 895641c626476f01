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
    for (std::size_t at = entry.find('/', root_size); at != std::string_view::npos; at = entry.find('/', at + 1))
        each(entry.substr(0, at));
}

}  // namespace

void pending_local_records::append(const QList<LocalEventEntity*>& records) { records_.append(records); }

LocalEventEntity* pending_local_records::takeAt(int index) {
    LocalEventEntity* record = records_.takeAt(index);
    if (static_cast<std::size_t>(index) >= numbers_.size()) return record;
    const std::uint64_t number = numbers_[static_cast<std::size_t>(index)];
    numbers_.erase(numbers_.begin() + index);
    const indexed entry = by_number_.at(number);
    remove_from_index(number);
    // With the record gone, an older record and a later repeat of it may have nothing between
    // them any more; only an older record touching the same entries can be such a one.
    if (!stale_ && older_one_touches(entry.path, entry.second_path, number)) stale_ = true;
    return record;
}

void pending_local_records::clear() {
    records_.clear();
    drop_index();
    stale_ = false;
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
    if (stale_) {
        drop_index();
        stale_ = false;
    }
    const int first_new = static_cast<int>(numbers_.size());
    for (int index = first_new; index < records_.size(); ++index)
        if (is_outside_root(*records_[index])) {
            // Their folders above are not the root's: compared one by one, as before.
            merge_repeats_by_scan();
            return;
        }
    for (int index = first_new; index < records_.size();) {
        LocalEventEntity* record = records_[index];
        const std::uint64_t nearest = nearest_touching(record->path, record->secondPath);
        if (nearest != 0) {
            LocalEventEntity* earlier = by_number_.at(nearest).record;
            if (is_repeat(*earlier, *record)) {
                absorb(*earlier, *record);
                delete records_.takeAt(index);
                continue;
            }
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
            if (is_repeat(*other, *kept)) {
                absorb(*kept, *other);
                delete records_.takeAt(j);
                continue;
            }
            if (touches_same_entries(*other, *kept)) break;
            ++j;
        }
    }
    drop_index();
}

std::uint64_t pending_local_records::nearest_touching(const std::string& path, const std::string& second_path) const {
    std::uint64_t nearest = 0;
    const auto latest_in = [&](const records_by_key& map, std::string_view key) {
        const auto found = map.find(std::string(key));
        if (found != map.end() && !found->second.empty()) nearest = std::max(nearest, *found->second.rbegin());
    };
    for (const std::string* entry : {&path, &second_path}) {
        if (entry->empty()) continue;
        latest_in(at_or_below_, *entry);
        for_each_folder_above(*entry, root_.size(), [&](std::string_view folder) { latest_in(exactly_, folder); });
    }
    return nearest;
}

bool pending_local_records::older_one_touches(const std::string& path, const std::string& second_path,
                                              std::uint64_t number) const {
    bool older = false;
    const auto look_in = [&](const records_by_key& map, std::string_view key) {
        const auto found = map.find(std::string(key));
        if (found != map.end() && !found->second.empty() && *found->second.begin() < number) older = true;
    };
    for (const std::string* entry : {&path, &second_path}) {
        if (entry->empty()) continue;
        look_in(at_or_below_, *entry);
        for_each_folder_above(*entry, root_.size(), [&](std::string_view folder) { look_in(exactly_, folder); });
    }
    return older;
}

void pending_local_records::add_to_index(std::uint64_t number, LocalEventEntity* record) {
    const indexed& entry = by_number_.emplace(number, indexed{record, record->path, record->secondPath}).first->second;
    for (const std::string* each : {&entry.path, &entry.second_path}) {
        if (each->empty()) continue;
        exactly_[*each].insert(number);
        at_or_below_[*each].insert(number);
        for_each_folder_above(*each, root_.size(),
                              [&](std::string_view folder) { at_or_below_[std::string(folder)].insert(number); });
    }
}

void pending_local_records::remove_from_index(std::uint64_t number) {
    const auto found = by_number_.find(number);
    if (found == by_number_.end()) return;
    const auto take_out = [&](records_by_key& map, const std::string& key) {
        const auto at = map.find(key);
        if (at == map.end()) return;
        at->second.erase(number);
        if (at->second.empty()) map.erase(at);
    };
    const indexed& entry = found->second;
    for (const std::string* each : {&entry.path, &entry.second_path}) {
        if (each->empty()) continue;
        take_out(exactly_, *each);
        take_out(at_or_below_, *each);
        for_each_folder_above(*each, root_.size(),
                              [&](std::string_view folder) { take_out(at_or_below_, std::string(folder)); });
    }
    by_number_.erase(found);
}

void pending_local_records::drop_index() {
    numbers_.clear();
    by_number_.clear();
    exactly_.clear();
    at_or_below_.clear();
}
