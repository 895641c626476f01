#pragma once

// Seam: what the error manager reads from the platform (quotas, folder names, parent ids),
// each call made on a copy of the signed-in session's client. The platform client installs
// it; while it is missing every read counts as failed.

#include <cstdint>
#include <optional>
#include <string>

// The platform client's result codes that these callers look at.
namespace platform_answer {
constexpr int ok = 0;
constexpr int not_found = 1;
constexpr int permission_denied = 2;
constexpr int token_invalid = 9;
constexpr int no_response = 10;
constexpr int unknown = 11;
}  // namespace platform_answer

struct quota_section {
    std::uint64_t used = 0;
    std::optional<std::uint64_t> quota;  // none: no quota applies
};

// The three sections of "/api/quotas"; folder_id names the folder whose quota applies.
struct quota_record {
    quota_section platform;
    quota_section user;
    quota_section folder;
    std::optional<std::uint64_t> folder_id;
};

struct quota_reply {
    int answer = platform_answer::unknown;
    std::optional<quota_record> record;  // only with answer ok
};

struct parent_reply {
    int answer = platform_answer::unknown;
    std::uint64_t parent_id = 0;  // 0 when none
};

class platform_queries {
public:
    virtual ~platform_queries() = default;

    // The quotas that apply to a folder (0: no folder given).
    virtual quota_reply quotas(std::uint64_t folder_id) = 0;
    // The folder's name, read with its tree at depth 0; none when it could not be read.
    virtual std::optional<std::string> folder_name(std::uint64_t folder_id) = 0;
    virtual parent_reply file_parent(std::uint64_t file_id) = 0;
    virtual parent_reply folder_parent(std::uint64_t folder_id) = 0;
};
