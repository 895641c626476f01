#pragma once

// The platform's file locks (read for a folder, set, removed) and its storage quotas.

#include "api/call_family.h"
#include "api/model/apiresponse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FileInfo;

// Storage use and limits; a limit is empty when the platform sets none.
struct quota_info {
    std::uint64_t platform_used = 0;
    std::optional<std::uint64_t> platform_quota;
    std::uint64_t user_used = 0;
    std::optional<std::uint64_t> user_quota;
    std::uint64_t folder_used = 0;             // 0 when the reply has no folder part
    std::optional<std::uint64_t> folder_quota;
    std::optional<std::int64_t> folder;        // the folder whose quota applies
};

// Result of lock_file.
enum lock_result : int {
    lock_done = 0,
    lock_permission_denied = 1,
    lock_held_by_other = 2,
    lock_payment_required = 3,
    lock_failed = 4,
};

class lock_quota_calls : public api_call_family<lock_quota_calls> {
public:
    // One node per locked file below the folder, holding only its id and its lock; empty on
    // any failure.
    std::vector<std::unique_ptr<FileInfo>> get_lock_files(std::int64_t folder_id);
    lock_result lock_file(std::int64_t file_id);
    // Removes the lock whoever set it; true only for 204.
    bool unlock_file(std::int64_t file_id);
    // {0, record} or {11, null}; the folder part is asked for a real folder only.
    std::pair<ApiResponse, std::unique_ptr<quota_info>> get_quotas(std::int64_t folder_id);
};

namespace jsonparsing {
// False (nothing added) when the reply is not a JSON array; elements without all five
// members of the right kinds are skipped.
bool get_lock_files(const std::string& reply, std::vector<std::unique_ptr<FileInfo>>& out);
// Null when "platform" or "user" (or a "folder" part that is present) is not as expected.
std::unique_ptr<quota_info> get_quota_infos(const std::string& reply);
}  // namespace jsonparsing
