/*
 * Each insert of an item or submenu converts the label to UTF-16, lets describe fill the fields
 * both kinds share, adds its own and hands the structure to Windows. Pictures are drawn into new
 * bitmaps, whose handles go into the one vector that a submenu's sink shares with its parent's. A
 * picture that cannot be made leaves the entry without one.
 */
#include "ContextMenu/win32/menu_window_sink.h"

#include "ShellExtCommon/win32/com_server.h"
#include "ShellExtCommon/win32/wide_text.h"

namespace context_menu {

HBITMAP bitmap_from_icon(int icon_id) {
    const int width = GetSystemMetrics(SM_CXMENUCHECK);
    const int height = GetSystemMetrics(SM_CYMENUCHECK);
    // Loaded without LR_SHARED, so the icon belongs to this function, which destroys it on both
    // ways out.
    HICON icon = static_cast<HICON>(LoadImageW(com::module(), MAKEINTRESOURCEW(icon_id), IMAGE_ICON, width, height, 0));
    HDC memory = CreateCompatibleDC(nullptr);
    if (!memory) {
        if (icon) DestroyIcon(icon);
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ReleaseDC(nullptr, screen);
    HBITMAP result = nullptr;
    if (bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (previous) {
            // A failed load shows up as a failed drawing.
            if (icon && DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL)) result = bitmap;
            // The bitmap must leave the device context first: Windows does not delete a selected
            // bitmap, and the menu has to select it itself to draw it.
            SelectObject(memory, previous);
        }
        if (!result) DeleteObject(bitmap);
    }
    DeleteDC(memory);
    if (icon) DestroyIcon(icon);
    return result;
}

void menu_window_sink::describe(MENUITEMINFOW& item, const std::wstring& text, const item_look& look) {
    item.cbSize = sizeof item;
    // The bits are added to fMask, so that the MIIM_SUBMENU set by insert_submenu survives.
    item.fMask |= MIIM_STATE | MIIM_ID | MIIM_STRING;
    item.fState = look.disabled ? MFS_DISABLED : 0;
    // Just the pointer is stored, so text has to live until the caller's InsertMenuItemW has
    // returned.
    item.dwTypeData = const_cast<wchar_t*>(text.c_str());
    if (look.icon != 0) {
        if (HBITMAP bitmap = bitmap_from_icon(look.icon)) {
            owned_.push_back(bitmap);
            item.fMask |= MIIM_BITMAP;
            item.hbmpItem = bitmap;
        }
    }
}

void menu_window_sink::insert_separator(unsigned position) {
    InsertMenuW(menu_, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
}

void menu_window_sink::insert_item(unsigned position, unsigned id, const std::string& label, const item_look& look) {
    const std::wstring text = shellext::utf8ToWide(label);
    MENUITEMINFOW item{};
    describe(item, text, look);
    item.wID = id;
    InsertMenuItemW(menu_, position, TRUE, &item);
}

std::unique_ptr<menu_sink> menu_window_sink::insert_submenu(unsigned position, const std::string& label,
                                                            const item_look& look) {
    HMENU submenu = CreatePopupMenu();
    const std::wstring text = shellext::utf8ToWide(label);
    MENUITEMINFOW item{};
    item.fMask = MIIM_SUBMENU;
    describe(item, text, look);
    item.wID = 0;
    item.hSubMenu = submenu;
    InsertMenuItemW(menu_, position, TRUE, &item);
    // Windows destroys a submenu along with the menu it hangs in, so the new sink does not destroy
    // it.
    return std::make_unique<menu_window_sink>(submenu, owned_);
}

}  // namespace context_menu
