#pragma once

// The class identifiers under which the three Explorer extensions register themselves, and by
// which the helper installer tells whether they are registered. The same in every deliverable.

namespace helpers {

// KVContextMenu's context-menu handler.
inline constexpr const char* context_menu_class_id = "{6A36470A-1D5A-4C29-9FC3-E778E34ED790}";
// KVOverlays' overlay of synchronised items ("Checked").
inline constexpr const char* checked_overlay_class_id = "{5E4FF4E7-8FA7-497E-A152-69397C2B95A1}";
// KVCopyHook's copy hook.
inline constexpr const char* copy_hook_class_id = "{9C1DE2C7-79EF-42C0-A05F-1CF501745000}";

}  // namespace helpers
