#pragma once

// The platform's event types that the engine also raises itself or looks for in its queues.
namespace remote_event_type {

constexpr int file_created = 3;
constexpr int file_modified = 4;  // content, name or place
constexpr int file_deleted = 5;
constexpr int folder_created = 6;
constexpr int lock_set = 11;
constexpr int lock_removed = 12;
constexpr int rights_changed = 17;
constexpr int folder_partial_sync = 27;

}  // namespace remote_event_type
