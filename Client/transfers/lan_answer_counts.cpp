/*
 * Keeps a short list of file ids with the size of the last answer, where 0 marks a file that
 * another peer also sends. next_answer doubles the number and seen_data sets it to 0, both under
 * the mutex.
 */
#include "transfers/lan_answer_counts.h"

#include "transfers/block_geometry.h"

#include <algorithm>

namespace lan {

std::uint32_t answer_counts::next_answer(std::uint32_t file_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = std::find_if(counts_.begin(), counts_.end(),
                                    [file_id](const auto& pair) { return pair.first == file_id; });
    if (known == counts_.end()) {
        add(file_id, 1);
        return 1;
    }
    if (known->second == 0) return 1;
    // Successive requests get 1, 2, 4, 8, 16 and then 16 again.
    known->second = std::min(known->second * 2, blockshandler::subblocks_per_block);
    return known->second;
}

void answer_counts::seen_data(std::uint32_t file_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = std::find_if(counts_.begin(), counts_.end(),
                                    [file_id](const auto& pair) { return pair.first == file_id; });
    if (known != counts_.end())
        known->second = 0;
    else
        add(file_id, 0);
}

std::size_t answer_counts::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_.size();
}

bool answer_counts::remembers(std::uint32_t file_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(counts_.begin(), counts_.end(), [file_id](const auto& pair) { return pair.first == file_id; });
}

// The caller holds the mutex and has found the id missing. New files go to the back and are not
// moved on later use, so the front holds those first added.
void answer_counts::add(std::uint32_t file_id, std::uint32_t count) {
    if (counts_.size() >= max_files) counts_.erase(counts_.begin(), counts_.begin() + max_files / 2);
    counts_.emplace_back(file_id, count);
}

}  // namespace lan
