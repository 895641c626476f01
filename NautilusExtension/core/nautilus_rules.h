#pragma once

// What the Nautilus extension decides on its own, over the rules the Windows extensions share:
// which emblem a state pair gives, and the menu a definition builds, written as lines for the
// extension's Python side, which only turns them into Nautilus objects.

#include <string>
#include <vector>

namespace nautilus_ext {

// The emblem of the overlay that wins in Explorer for this state pair ("emblem-kestrova-synced"
// and the like), empty when no overlay claims it.
std::string emblem_for(int sync_state, int lock_state);

// Every emblem name, in the overlays' icon order.
const std::vector<std::string>& emblem_names();

// The menu a definition builds, one line per entry: "item", "menu" or "separator", a tab, the
// entry's depth (0 at the top), a tab, the command number (0 for a submenu or a separator), a
// tab, 1 when disabled, a tab and the label, which loses its tabs and line ends. Building stops
// at a definition error; what was read before stays.
std::string menu_lines(const std::string& definition);

// The menu line shown instead of the menu when a selected name cannot be sent as it is
// (shellext::sendable_path), in French when the locale's language is French, else in English.
std::string refused_selection_line(const std::string& locale);

}  // namespace nautilus_ext
