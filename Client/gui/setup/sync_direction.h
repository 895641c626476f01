#pragma once

// What the first synchronisation of a new task does with files already in its local folder;
// the values are those stored as the task's initial sync priority.

#include <QMetaType>

enum SyncDirection : int { SyncRemote = 0, SyncLocal = 1, SyncNone = 2 };

Q_DECLARE_METATYPE(SyncDirection)
