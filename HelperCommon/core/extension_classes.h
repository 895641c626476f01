#pragma once

// The class identifiers under which the three Explorer extensions register themselves, and by
// which the helper installer tells whether they are registered. The same in every deliverable:
// the extensions' own identifiers.

#include "ShellExtCommon/core/extension_ids.h"

namespace helpers {

// KVContextMenu's context-menu handler.
inline constexpr const char* context_menu_class_id = shellext::ids::context_menu;
// KVOverlays' overlay of synchronised items ("Checked").
inline constexpr const char* checked_overlay_class_id = shellext::ids::checked_overlay;
// KVCopyHook's copy hook.
inline constexpr const char* copy_hook_class_id = shellext::ids::copy_hook;

}  // namespace helpers
