// The search of remote sub-blocks in a local file: where windows are found, across reads,
// never overlapping, each entry at most once, only inside the searched bytes.
#include "block_test_support.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace transfers_test;
constexpr std::size_t sub = blockshandler::subblock_size;

std::uint32_t xor_of(const std::string& piece) {
    return blockshandler::xor_signature(reinterpret_cast<const std::uint8_t*>(piece.data()));
}

// A table of the given pieces, numbered 0, 1, ...
subblock_signature_table table_of(const std::vector<std::string>& pieces) {
    subblock_signature_table table;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        subblock_signature entry;
        entry.md5 = md5_of(pieces[i]);
        entry.subblock_number = static_cast<std::uint32_t>(i);
        table.add(xor_of(pieces[i]), entry);
    }
    return table;
}

// subblock number -> found position, for the matched entries.
std::map<std::uint32_t, std::uint64_t> found_in(const subblock_signature_table& table) {
    std::map<std::uint32_t, std::uint64_t> found;
    for (const auto& [xor_value, entries] : table.searchable())
        for (const auto& entry : entries)
            if (entry.matched) found[entry.subblock_number] = entry.found_position;
    return found;
}

class SubblockSearch : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        const std::string path = kestro_test::make_temp_dir("search") + "/local";
        kestro_test::write_file(path, content);
        return path;
    }
};

TEST_F(SubblockSearch, FindsWindowsAtAnyOffsetIncludingAcrossTheReadPieces) {
    const std::string a = random_bytes(sub, 1), b = random_bytes(sub, 2), c = random_bytes(sub, 3);
    std::string local = random_bytes(3 * MiB, 4);
    local.replace(17, sub, a);
    local.replace(512 * KiB - 1000, sub, b);  // crosses the first 512 KiB read
    local.replace(2 * MiB + 5, sub, c);
    auto table = table_of({a, b, c});
    blockshandler::find_matching_subblocks(write(local), table, 0, local.size() - 1);
    EXPECT_EQ(found_in(table),
              (std::map<std::uint32_t, std::uint64_t>{{0, 17}, {1, 512 * KiB - 1000}, {2, 2 * MiB + 5}}));
}

TEST_F(SubblockSearch, MatchesNeverOverlapAndEachEntryIsUsedOnce) {
    const std::string x = random_bytes(sub + 200, 5);
    const std::string first = x.substr(0, sub);
    const std::string overlapping = x.substr(100, sub);  // inside the first match
    // Two entries of the same content: one local copy serves one of them only.
    auto table = table_of({first, overlapping, first});
    const std::string path = write(x + random_bytes(1000, 6));
    blockshandler::find_matching_subblocks(path, table, 0, x.size() + 999);
    EXPECT_EQ(found_in(table), (std::map<std::uint32_t, std::uint64_t>{{0, 0}}));

    // A second copy further on serves the second entry.
    auto again = table_of({first, first});
    const std::string twice = first + random_bytes(300, 7) + first;
    blockshandler::find_matching_subblocks(write(twice), again, 0, twice.size() - 1);
    EXPECT_EQ(found_in(again), (std::map<std::uint32_t, std::uint64_t>{{0, 0}, {1, sub + 300}}));
}

TEST_F(SubblockSearch, OnlyWindowsWhollyInsideTheSearchedBytes) {
    const std::string a = random_bytes(sub, 8);
    std::string local = random_bytes(2 * MiB, 9);
    local.replace(MiB - 10, sub, a);  // crosses from block 0 into block 1
    const std::string path = write(local);

    auto block0 = table_of({a});
    blockshandler::find_matching_subblocks(path, block0, 0, MiB - 1);
    EXPECT_TRUE(found_in(block0).empty());

    auto from_later = table_of({a});
    blockshandler::find_matching_subblocks(path, from_later, MiB - 9, 2 * MiB - 1);
    EXPECT_TRUE(found_in(from_later).empty());

    auto both = table_of({a});
    blockshandler::find_matching_subblocks(path, both, 0, 2 * MiB - 1);
    EXPECT_EQ(found_in(both), (std::map<std::uint32_t, std::uint64_t>{{0, MiB - 10}}));
}

TEST_F(SubblockSearch, ASubblockWhoseXorIsZeroIsKeptAsideAndNeverSearched) {
    std::string zero_start = random_bytes(sub, 10);
    std::fill(zero_start.begin(), zero_start.begin() + 32, '\0');
    auto table = table_of({zero_start});
    EXPECT_FALSE(table.has_searchable());
    ASSERT_EQ(table.without_xor().size(), 1u);
    blockshandler::find_matching_subblocks(write(zero_start), table, 0, sub - 1);
    EXPECT_FALSE(table.without_xor()[0].matched);
}

}  // namespace
