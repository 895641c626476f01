#pragma once

// Changes to the platform's tree: empty files, folders and chains of folders created, files
// and folders deleted, folders moved and renamed, a file's whole content replaced. Each is one
// request; each maps the status to its result and logs refusals. Pseudo-folder ids go out as 0.

#include "api/call_family.h"
#include "api/model/apiresponse.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FileInfo;
class FolderInfo;

// The callers log these names: "NotFound", "Ok", "Conflicted", "PermissionDenied",
// "PaymentRequired", "InvalidAccount", "Unknown".
enum class delete_file_result {
    NotFound = 0,
    Ok = 1,
    Conflicted = 2,
    PermissionDenied = 3,
    PaymentRequired = 4,
    InvalidAccount = 5,
    Unknown = 6,
};
const char* delete_file_result_name(delete_file_result result);

// A node and its code; the node only with API_OK.
template <class Node>
using node_result = std::pair<std::unique_ptr<Node>, ApiResponse>;

// The folders of create_folders: the first heads the chain and owns it; `last` is the deepest.
struct created_folders {
    std::unique_ptr<FolderInfo> first;
    FolderInfo* last = nullptr;
    ApiResponse code = API_OTHER_ERROR;
};

class remote_change_calls : public api_call_family<remote_change_calls> {
public:
    // 200 and 201 give the file (an existing file of that name answers as itself); 2, 7, 5, 6
    // for 403, 422, 423, 507; 11 otherwise or when the reply cannot be read.
    node_result<FileInfo> create_empty_file(const std::string& name, std::int64_t parent_id,
                                            const std::string& md5);

    // 201, or 200 when an existing folder is accepted (`existed` then true), give the folder;
    // with drop_listing its content is dropped. An existing folder whose name differs only in
    // letter case gives 3.
    node_result<FolderInfo> create_folder(const std::string& name, std::int64_t parent_id,
                                          bool accept_existing, bool* existed, bool drop_listing);

    // One folder per name, each inside the previous one (outer first). On the first failure
    // nothing is returned (what the platform created stays there) and the failed call's code
    // is the result. `existing_ids` collects the folders that were already there.
    created_folders create_folders(const std::vector<std::string>& names, std::int64_t parent_id,
                                   bool accept_existing, std::list<std::int64_t>* existing_ids,
                                   bool drop_listing);

    // trash null: the client's default.
    delete_file_result delete_file(std::int64_t file_id, const bool* trash);
    // 0 also when the folder no longer exists (404).
    ApiResponse delete_folder(std::int64_t folder_id);
    // The new parent travels as a JSON number.
    node_result<FolderInfo> move_folder(std::int64_t folder_id, std::int64_t new_parent_id);
    // 10 when no reply came.
    node_result<FolderInfo> rename_folder(std::int64_t folder_id, const std::string& new_name);

    // The local file becomes the file's content; null unless the platform answers 200 with a
    // file of the local size.
    std::unique_ptr<FileInfo> upload_file_content(const std::string& local_path, std::int64_t file_id);
};
