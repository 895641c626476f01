#pragma once

// Folder-tree listings: the one way the client reads a remote folder tree.

#include "api/call_family.h"
#include "api/folder_tree_result.h"
#include "api/http_response.h"

#include <cstdint>
#include <memory>

class folder_listing_calls : public api_call_family<folder_listing_calls> {
public:
    // depth 0: the folder and its direct content in one request; a positive depth: so many
    // levels; -1: everything below (both through folder_lister). -1, -2 and -3 ask for the
    // account's root, the shared space and the company space; 0 lists the account's root
    // like -1. kind chooses the fields (masks_of_kind).
    folder_tree_result get_folder_tree(std::int64_t folder_id, int depth, int kind);

    // One GET listing request with the fields of the two masks, under the listing time-out.
    std::unique_ptr<http_response> request_folder_listing(std::int64_t folder_id, int depth,
                                                          std::uint32_t folder_mask,
                                                          std::uint32_t file_mask);
    std::unique_ptr<http_response> request_listing_of_kind(std::int64_t folder_id, int depth,
                                                           int kind);
};
