#pragma once

// Readers of the folder replies: a listing into a tree (with the pseudo folders of a root
// listing), a folder's platform path, chosen fields of a folder and its sub-folders, and the
// account's roots. None of them throws; each gives its empty result for a reply it cannot read.

#include "core/genericcontainer.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class FolderInfo;

namespace jsonparsing {

// An object reply is one folder with its content. An array reply is a root listing: its
// top-level folders are placed under the root pseudo folder (the account's own private
// spaces), the company space or the shared space, named in the language the platform used.
// For -2 or -3 that space alone comes back, without parent; for any other id the root pseudo
// folder, whose last two sub-folders are the company and the shared space. Null (with an
// ERROR line) when the reply is not JSON.
std::unique_ptr<FolderInfo> get_folder_infos(const std::string& reply, std::int64_t requested_id);

// The "path" text of the reply; empty for anything else.
std::string get_folder_path(const std::string& reply);

// Reads the named fields of the reply's root object into the bag; false at the first name that
// is unknown, missing or of another kind (values stored before it stay). Kinds: "name" and
// "owner_id" text (std::string); "id" a non-negative 64-bit integer (std::int64_t); "flags" a
// non-negative 32-bit integer (unsigned int); "nb_folders" a 32-bit integer (int); "can_write",
// "can_delete", "can_download" booleans (bool); "folders" the sub-folders of "content", each
// read with the same names into its own bag (std::list<genericcontainer<std::string>>, empty
// when the reply has none).
bool get_folder_fields(const std::string& reply, const std::vector<std::string>& fields,
                       genericcontainer<std::string>& bag);

// The account's roots in reply order: "private" with its "id", "company" as -3, "shared" as -2,
// any other type as 0, each with its name and top-level folders (appended to the list). False,
// with the list untouched, for a reply that is not a JSON array; false, with the list emptied,
// for a root without "type" or a private root without "id".
bool get_roots(const std::string& reply, std::list<std::shared_ptr<FolderInfo>>& roots);

}  // namespace jsonparsing
