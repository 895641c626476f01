#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace lan {

// How many sub-blocks this client answers a request for a file with: 1 for a file first asked
// for, then twice as many per request up to 16; 1 for good once another peer was seen sending
// data of that file (two holders then share the answers). Remembers the last 10 files; an 11th
// pushes out the 5 oldest. Thread-safe.
class answer_counts {
public:
    static constexpr std::size_t max_files = 10;

    // The number of sub-blocks to send for this request.
    std::uint32_t next_answer(std::uint32_t file_id);
    // Another peer sent data of that file.
    void seen_data(std::uint32_t file_id);

    std::size_t size() const;
    bool remembers(std::uint32_t file_id) const;

private:
    void add(std::uint32_t file_id, std::uint32_t count);

    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts_;
};

}  // namespace lan
