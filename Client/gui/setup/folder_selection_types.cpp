/*
 * Gives sync directions their stored words and registers the two value types with Qt's meta-type
 * system, once per process.
 */
#include "gui/setup/folder_selection_types.h"

#include <mutex>

const char* sync_priority_word(int direction) {
    switch (direction) {
    case SyncRemote: return "remote";
    case SyncLocal: return "local";
    default: return "none";
    }
}

void register_folder_selection_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<ItemId>("ItemId");
        qRegisterMetaType<SyncDirection>("SyncDirection");
    });
}
