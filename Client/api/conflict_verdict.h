#pragma once

// The answer of the download and upload conflict checks: why, and whether the transfer may go
// on. The meaning of `proceed` with a non-zero reason differs between the two checks (see
// block_download.h and block_upload.h).

#include <string>

enum conflict_result : int {
    conflict_none = 0,
    conflict_file_created = 1,   // a local or remote file the last synchronisation did not know
    conflict_file_modified = 2,  // changed since the last synchronisation
    conflict_file_deleted = 3,
    conflict_permission_denied = 4,
    conflict_registry_failed = 6,
    conflict_digest_failed = 7,
    conflict_versions_failed = 8,
    conflict_path_is_root = 9,
    conflict_root_unknown = 10,
    conflict_parent_unknown = 11,
    conflict_description_failed = 12,
    conflict_payment_required = 13,
};

struct conflict_verdict {
    int reason = conflict_none;
    bool proceed = true;
};

// "FileCreated", "FileModified", "FileDeleted", "PaymentRequired", "Undetermined_<n>" from 5 on,
// and empty for any other reason.
std::string conflict_reason_name(int reason);
