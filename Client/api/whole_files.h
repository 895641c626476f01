#pragma once

// Whole files moved without the block machinery: the log export into a dated folder, the
// single-request upload of one file, and one version of a file brought down.

#include "api/call_family.h"

#include <cstdint>
#include <memory>
#include <string>

class FileInfo;

class whole_file_calls : public api_call_family<whole_file_calls> {
public:
    // Mode 1: every file below the report folder (at any depth) lands directly in
    // report folder / platform / user / folder name; any other mode: the report path is one
    // file. A file the platform already holds with the same MD5 is not sent again. Stops at
    // the first failure (false, with a DEBUG line), deleting the remote file of that step.
    bool export_logs(const std::string& report_path, int mode, std::int64_t report_folder_id,
                     const std::string& platform_name, const std::string& user_name,
                     const std::string& folder_name);

    // Uploads the file into the folder in one request, unless the platform's file of that name
    // already has its MD5 (force sends it anyway). The path is marked busy for the call
    // (busy_paths_registry); when it, a folder above it or anything below it is busy already
    // the call gives up, unless forced, and then never releases a mark it did not set. Null on
    // any failure.
    std::unique_ptr<FileInfo> upload_whole_file(const std::string& local_path,
                                                std::int64_t parent_id, bool force);

    // The content of one version of a file (its id from the version list) into the local file,
    // in one request; true on 200. The local file keeps what arrived either way.
    bool download_version(std::int64_t version_id, const std::string& local_path);
};
