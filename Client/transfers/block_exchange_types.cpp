/*
 * Files signatures by xor and sets a filter bit from the low 20 bits, so values sharing those bits
 * can pass may_hold without having an entry.
 */
#include "transfers/block_exchange_types.h"

#include <utility>

void subblock_signature_table::add(std::uint32_t xor_value, subblock_signature entry) {
    if (xor_value == 0) {
        without_xor_.push_back(std::move(entry));
        return;
    }
    by_xor_[xor_value].push_back(std::move(entry));
    filter_[(xor_value & filter_mask) >> 6] |= std::uint64_t{1} << (xor_value & 63);
}

subblock_signature_table::entries* subblock_signature_table::find(std::uint32_t xor_value) {
    const auto it = by_xor_.find(xor_value);
    return it == by_xor_.end() ? nullptr : &it->second;
}
