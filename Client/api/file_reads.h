#pragma once

// Read-only questions about one file or object: its GUID, its node by id, GUID or path, its
// parent, its versions, chosen fields, an object's path under a root, one access right, and
// the platform's latest event number. None throws for a status.

#include "api/call_family.h"
#include "api/model/apiresponse.h"
#include "core/genericcontainer.h"

#include <cstdint>
#include <optional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FileInfo;

using file_node_result = std::pair<std::unique_ptr<FileInfo>, ApiResponse>;
using file_version_list = std::vector<std::unique_ptr<FileInfo>>;

class file_read_calls : public api_call_family<file_read_calls> {
public:
    // True on 200 with a "guid" member (its text into `guid`); `status` is always written.
    bool get_file_guid(std::int64_t file_id, std::string& guid, unsigned& status);

    // The node on 200 with a JSON object (0); 10 without a reply; 9, 2, 1 for 401, 403, 404;
    // 11 otherwise (402 and a reply that is not a JSON object included). No node unless 0.
    file_node_result get_file_infos(std::int64_t file_id, bool latest);
    // The same by the file's GUID.
    file_node_result get_file_infos_by_ref(const std::string& reference);

    // Appends the version ids of a 200 reply (true, also when there is nothing to read).
    bool get_file_version_ids(std::int64_t file_id, std::list<std::int64_t>& ids, unsigned& status);

    // The versions, newest first as the platform lists them: 0 with the list (possibly
    // empty); 11 without a list when the reply is not an array; 1, 2 for 404, 403.
    std::pair<ApiResponse, std::unique_ptr<file_version_list>> get_file_versions(std::int64_t file_id);

    // {parent, 0}; {0, 11} when the reply gives none or 0; {0, 1}, {0, 2} for 404, 403.
    std::pair<std::int64_t, ApiResponse> get_file_parent_id(std::int64_t file_id);

    // "return_value" and the fields of jsonparsing::get_file_fields; 1, 2 for 404, 403.
    genericcontainer<std::string> get_file_fields(std::int64_t file_id, bool latest,
                                                  const std::vector<std::string>& fields);

    // The file at `path` (relative, "/" separated, percent-encoded on the wire) under the root
    // (0 for the pseudo folders).
    file_node_result get_file_by_path(std::int64_t root_id, const std::string& path);

    // {path, 0}; {"", 1} when the reply holds no path; 9, 2, 1 for 401, 403, 404; 11 otherwise.
    std::pair<std::string, ApiResponse> get_object_path(std::int64_t root_id, std::int64_t object_id,
                                                        bool is_file);

    // right: 0 None, 1 Read, 2 Write, 4 Download, 8 Edit, 16 Delete, 32 Share; any other code
    // is false without a request.
    bool has_right(std::int64_t object_id, std::uint8_t right);

    // The number of the platform's latest event; 0 when it gives none.
    std::uint64_t get_latest_event();
    // The same, but nothing when the platform did not answer: a platform without any event
    // answers 0.
    std::optional<std::uint64_t> read_latest_event();
};
