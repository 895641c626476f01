#pragma once

// What a folder listing asks for: two bit masks choose the "_query" items (folder fields, then
// "folder.files" and the file fields), and each listing kind has its pair of masks.

#include <cstdint>
#include <string>

struct listing_masks {
    std::uint32_t folders = 0;
    std::uint32_t files = 0;
};

// Kind 1: kind 0 plus dates and owner; kind 2: kind 1 plus flags, path, size and the
// announced sub-folder count; any other value: kind 0.
listing_masks masks_of_kind(int kind);

// The items in table order, each once, joined with ","; the file items only with the
// "folder.files" bit. A root listing always asks for the owner and the flags.
std::string listing_query_items(std::uint32_t folder_mask, std::uint32_t file_mask,
                                bool root_listing);

// "/api/folders?depth=D" for the account's root (0 and the pseudo ids), else
// "/api/folder/ID?depth=D"; then "&_query=" and the items when any was chosen.
std::string listing_path(std::int64_t folder_id, int depth, std::uint32_t folder_mask,
                         std::uint32_t file_mask);
