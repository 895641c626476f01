#pragma once

// The platform's event types (the `type` of a remote event), with the engine's internal ones.
// Codes 9, 10, 13, 14 and 30 are not used.
namespace remote_event_type {

constexpr int file_created = 3;  // also a download request for a file
constexpr int file_modified = 4;  // content, name or place
constexpr int file_deleted = 5;
constexpr int folder_created = 6;
constexpr int folder_modified = 7;  // name or place
constexpr int folder_deleted = 8;
constexpr int lock_set = 11;
constexpr int lock_removed = 12;
constexpr int report_upload = 15;
constexpr int right_created = 16;
constexpr int rights_changed = 17;
constexpr int right_deleted = 18;
constexpr int user_deleted = 19;
constexpr int user_content_deleted = 20;
constexpr int user_changed = 21;
constexpr int upload_request = 22;
constexpr int cleanup_request = 23;
constexpr int rights_reset_request = 24;
constexpr int reinitialise = 25;
constexpr int full_reinitialise = 26;
constexpr int folder_partial_sync = 27;  // internal
constexpr int partial_sync = 28;
constexpr int local_partial_sync = 29;
constexpr int restart_client = 31;
constexpr int pause_sync = 32;
constexpr int delete_temporary_files = 33;
constexpr int none = 34;
constexpr int apply_sync_changes = 35;  // internal
constexpr int cache_check = 36;  // internal

constexpr bool is_rights_event(int type) { return type >= right_created && type <= right_deleted; }
constexpr bool is_folder_event(int type) { return type >= folder_created && type <= folder_deleted; }

}  // namespace remote_event_type
