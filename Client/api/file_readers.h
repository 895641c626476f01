#pragma once

// Readers of the file replies. None throws; each gives its empty result for a reply it cannot
// read.

#include "api/jsonparsing.h"
#include "core/genericcontainer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FileInfo;

namespace jsonparsing {

// The file node of a reply's root object; null when the reply is not a JSON object.
std::unique_ptr<FileInfo> get_file_infos(const std::string& reply);

// One node per element of a JSON array, in reply order (an element that is not an object gives
// a node with initial values); null when the reply is not an array.
std::unique_ptr<std::vector<std::unique_ptr<FileInfo>>> get_file_versions(const std::string& reply);

// "parent_id" as a signed 64-bit integer; 0 when absent or of another kind.
std::int64_t get_parent_id(const std::string& reply);

// The named fields of the root object into the bag: "name" as std::string, "id" and
// "parent_id" as non-negative 64-bit integers (std::int64_t). False at the first name that is
// unknown (before parsing), missing or of another kind; values stored before it stay.
bool get_file_fields(const std::string& reply, const std::vector<std::string>& fields,
                     genericcontainer<std::string>& bag);
// The named members of a parsed object into the bag, in order: text as std::string, a boolean
// as bool, a non-negative 64-bit integer as std::int64_t. False at the first member that is
// missing, of another kind, or of a kind not listed here; values stored before it stay.
bool copy_file_fields(const rapidjson::Value& root,
                      const std::vector<std::pair<std::string, member_kind>>& fields,
                      genericcontainer<std::string>& bag);

// "object" as text; empty when absent or of another kind.
std::string get_object_path(const std::string& reply);

// "latest" when it is a non-negative integer within 64 bits; 0 otherwise.
std::uint64_t get_latest_event(const std::string& reply);

}  // namespace jsonparsing
