#pragma once

// The small folder questions: existence, platform path, chosen fields, parent, and the
// account's roots. None throws; each reports through its result.

#include "api/call_family.h"
#include "api/model/apiresponse.h"
#include "core/genericcontainer.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FolderInfo;

class folder_read_calls : public api_call_family<folder_read_calls> {
public:
    // HEAD of the folder (the account's root for 0 and the pseudo ids): 0, 1, 2, 6, 8, 9 for
    // 200, 404, 403, 507, 402, 401; 11 otherwise.
    ApiResponse folder_exists(std::int64_t folder_id);

    // The folder's platform path (pseudo folders asked as 0); "401", "403", "404" for those
    // statuses; "no_connection" for any other outcome, and without any reply the session is
    // dropped too; empty when the reply holds no path.
    std::string get_folder_path(std::int64_t folder_id);

    // "return_value" (ApiResponse) and, on 200, the named fields (jsonparsing::get_folder_fields)
    // of the folder at that depth; 1 and 2 for 404 and 403, 11 for anything else. Fields are
    // read only after a 0.
    genericcontainer<std::string> get_folder_fields(std::int64_t folder_id, int depth,
                                                    const std::vector<std::string>& fields);

    // {parent id, 0}; {0, 11} when the reply gives none or 0; {0, 1} and {0, 2} for 404 and 403.
    std::pair<std::int64_t, ApiResponse> get_folder_parent_id(std::int64_t folder_id);

    // The account's roots (jsonparsing::get_roots); false for any status but 200 (the list
    // untouched) and for an unreadable reply.
    bool get_roots(std::list<std::shared_ptr<FolderInfo>>& roots);
};
