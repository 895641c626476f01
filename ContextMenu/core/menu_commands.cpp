/*
 * Plain decisions on strings and numbers, with no Windows calls and no state kept between them.
 */
#include "ContextMenu/core/menu_commands.h"

namespace context_menu {

std::vector<std::string> paths_inside(const std::string& root, const std::vector<std::string>& paths) {
    std::vector<std::string> inside;
    // An empty root is a prefix of any path, so without this return the whole selection would
    // pass.
    if (root.empty()) return inside;
    for (const std::string& path : paths)
        if (root.size() <= path.size() && path.compare(0, root.size(), root) == 0) inside.push_back(path);
    return inside;
}

std::string selection_log_line(const std::vector<std::string>& paths) {
    std::string line = "select ";
    for (std::size_t i = 0; i < paths.size(); ++i) line += (i ? ", '" : "'") + paths[i] + "'";
    return line;
}

// The label is single-quoted for MenuParser, so it may hold spaces and semicolons but no
// apostrophe.
std::string refused_selection_definition(bool french) {
    // UTF-8 written out: the helpers' narrow texts are compiled to the Windows code page.
    return std::string("choice 0 '") +
           (french ? "Kestrova Derav ne peut pas traiter cette s\xc3\xa9lection : un nom contient ; ou | ou un saut de "
                     "ligne, ou finit par une espace"
                   : "Kestrova Derav cannot take this selection: a name holds ; or | or a line break, or ends with a "
                     "space") +
           "' disabled;";
}

// With 3 items, verb 2 gives 2 and verb 3 gives -1; 0x10000 has its high word set and counts as
// text.
int command_offset(std::uintptr_t verb, std::size_t count) {
    const std::uint32_t low = static_cast<std::uint32_t>(verb);
    if ((low >> 16) != 0) return -1;
    const std::size_t offset = low & 0xFFFF;
    return offset < count ? static_cast<int>(offset) : -1;
}

// Types 1, 4, 5 and 6 pass the mask; 0 and 2 do not.
bool command_string_answered(unsigned request_type) {
    return (request_type & (request_help_text | request_unicode)) != 0;
}

}  // namespace context_menu
