/*
 * Turns the parser's keywords into calls on a menu_sink, recursing once per submenu. The parser's
 * place, next_id_ and items_ run on through the recursion, while each level counts its own insert
 * positions. A choice that fails makes every level return false, so the rest of the definition
 * stays unread.
 */
#include "ContextMenu/core/menu_builder.h"

#include "core/log.h"

namespace context_menu {

menu_builder::menu_builder(std::vector<MenuItem>& items, unsigned first_id, unsigned last_id)
    : items_(items), next_id_(first_id), last_id_(last_id) {}

// The end of the text closes a level just as "end" does, and an "end" at the top level stops the
// building with later entries unread.
bool menu_builder::buildMenu(MenuParser& parser, menu_sink& menu, unsigned position) {
    while (parser.hasMore()) {
        switch (parser.readKeyword()) {
        case keyword_choice:
            if (!addChoice(parser, menu, position)) return false;
            break;
        case keyword_separator:
            menu.insert_separator(position++);
            break;
        case keyword_menu:
            if (!addSubmenu(parser, menu, position)) return false;
            break;
        case keyword_end:
            return true;
        case keyword_none:
            break;
        }
    }
    return true;
}

bool menu_builder::addChoice(MenuParser& parser, menu_sink& menu, unsigned& position) {
    const int command = parser.readId();
    if (command == -1) return false;
    const std::string label = parser.readText();
    const item_look look = applyOptions(parser);
    // Identifiers past the file manager's range belong to other extensions.
    if (next_id_ > last_id_) {
        helpers::LogEntry(helpers::level_info) << "plus d'identifiant libre pour '" << label << "'";
        return false;
    }
    // Inserting and recording stay paired: with a first identifier of 100, the item numbered 102
    // is items_[2].
    menu.insert_item(position, next_id_, label, look);
    items_.push_back({command, label});
    ++position;
    ++next_id_;
    return true;
}

bool menu_builder::addSubmenu(MenuParser& parser, menu_sink& menu, unsigned& position) {
    const std::string label = parser.readText();
    const item_look look = applyOptions(parser);
    std::unique_ptr<menu_sink> submenu = menu.insert_submenu(position, label, look);
    ++position;
    // Positions restart at 0 in the submenu, which already hangs in its parent and stays there if
    // its content fails.
    return buildMenu(parser, *submenu, 0);
}

item_look menu_builder::applyOptions(MenuParser& parser) {
    item_look look;
    for (MenuOption option; (option = parser.readOption()) != option_none;) {
        if (option == option_icon) {
            const MenuIcon icon = parser.readIcon();
            // A custom icon gets no picture.
            if (icon.id != 0 && icon.id != -1) look.icon = icon.id;
        } else if (option == option_disabled) {
            look.disabled = true;
        }
    }
    return look;
}

}  // namespace context_menu
