#pragma once

// The class identifiers under which the three Explorer extensions register themselves, and by
// which the helper installer tells whether they are registered. The same in every deliverable.

namespace helpers {

// KVContextMenu's context-menu handler.
inline constexpr const char* context_menu_class_id = "{0E8D3F56-63EA-46E9-A289-846C0F209EA4}";
// KVOverlays' overlay of synchronised items ("Checked").
inline constexpr const char* checked_overlay_class_id = "{7527FFBF-03E4-41B1-8CF7-D9FDBC4C70C6}";
// KVCopyHook's copy hook.
inline constexpr const char* copy_hook_class_id = "{249BFE74-B1B7-4651-97BF-61C4D41CBA5B}";

}  // namespace helpers
