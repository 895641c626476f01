#pragma once

// The file manager's side pane: GTK bookmarks, read by Nautilus, Nemo, Caja and the GTK file
// chooser. Stands in for Explorer's Links folder and navigation pane.
// The file is $XDG_CONFIG_HOME/gtk-3.0/bookmarks, one bookmark a line: the folder's file URI
// (every byte but letters, digits and "/._~-" percent-encoded), a blank and the name shown. Only whole lines equal to the one asked for are added or
// removed; every other line (the user's bookmarks) is written back unchanged.

#include <string>

namespace plat {

std::string bookmarks_file();
// The line of a folder and name, as the file holds it.
std::string bookmark_line(const std::string& folder, const std::string& name);
// True when the line is there afterwards (also when it was there already).
bool add_bookmark(const std::string& folder, const std::string& name);
// True when no such line is left.
bool remove_bookmark(const std::string& folder, const std::string& name);
// Test knob.
bool has_bookmark(const std::string& folder, const std::string& name);

}  // namespace plat
