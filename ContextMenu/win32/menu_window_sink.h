#pragma once

// Builds the definition's entries into a Windows menu, with small bitmaps made from the
// library's icon groups. The bitmaps are not owned by the menu: they are collected in `owned`
// and deleted by whoever holds it once the menu is gone.

#include "ContextMenu/core/menu_builder.h"

#include <windows.h>

#include <vector>

namespace context_menu {

class menu_window_sink : public menu_sink {
public:
    menu_window_sink(HMENU menu, std::vector<HBITMAP>& owned) : menu_(menu), owned_(owned) {}

    void insert_separator(unsigned position) override;
    void insert_item(unsigned position, unsigned id, const std::string& label, const item_look& look) override;
    std::unique_ptr<menu_sink> insert_submenu(unsigned position, const std::string& label,
                                              const item_look& look) override;

private:
    void describe(MENUITEMINFOW& item, const std::wstring& text, const item_look& look);

    HMENU menu_;
    std::vector<HBITMAP>& owned_;
};

// A 32-bit bitmap of the menu check mark's size holding the icon group's picture with its
// alpha channel; null when the icon cannot be loaded or drawn.
HBITMAP bitmap_from_icon(int icon_id);

}  // namespace context_menu
