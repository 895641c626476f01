#pragma once

// Builds the context menu from a definition, entry by entry, into a menu_sink: the Windows
// menu in the extension, a recording one in the tests. Command items are numbered from the
// first command identifier the file manager gives, in the order of the text, submenus
// included; each gets an entry of `items`, whose index is its command offset.

#include "ContextMenu/core/menu_parser.h"

#include <memory>
#include <string>
#include <vector>

namespace context_menu {

struct MenuItem {
    int command = 0;   // the number sent back when the item is chosen
    std::string text;  // its label, UTF-8
};

struct item_look {
    bool disabled = false;
    int icon = 0;  // an icon group of the extension, 0 for none
};

class menu_sink {
public:
    virtual ~menu_sink() = default;
    virtual void insert_separator(unsigned position) = 0;
    virtual void insert_item(unsigned position, unsigned id, const std::string& label, const item_look& look) = 0;
    // The submenu's own sink.
    virtual std::unique_ptr<menu_sink> insert_submenu(unsigned position, const std::string& label,
                                                      const item_look& look) = 0;
};

class menu_builder {
public:
    // Identifiers from first_id up to last_id, both included, may be given to items.
    menu_builder(std::vector<MenuItem>& items, unsigned first_id, unsigned last_id);

    // False when building stopped at an error; what was inserted before stays.
    bool buildMenu(MenuParser& parser, menu_sink& menu, unsigned position);
    unsigned nextId() const { return next_id_; }

private:
    bool addChoice(MenuParser& parser, menu_sink& menu, unsigned& position);
    bool addSubmenu(MenuParser& parser, menu_sink& menu, unsigned& position);
    item_look applyOptions(MenuParser& parser);

    std::vector<MenuItem>& items_;
    unsigned next_id_;
    unsigned last_id_;
};

}  // namespace context_menu
