#pragma once

// The small value types shared by the folder selection tree, its controller and the setup: the
// number of a tree item and the side that wins the first synchronisation of a new task.

#include "gui/setup/sync_direction.h"

#include <QMetaType>
#include <QtGlobal>

// Number of a node of the folder selection tree; 0 is its root.
using ItemId = quint64;

// The stored word of a direction: "remote", "local", or "none" for anything else.
const char* sync_priority_word(int direction);

// Lets queued connections carry ItemId and SyncDirection; safe to call many times.
void register_folder_selection_types();
