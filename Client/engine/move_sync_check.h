#pragma once

// Whether a folder may be moved between two folders as far as their selective-sync bits go.

#include <QString>

// From the sync-state bits of the source folder and of the destination folder: a fully
// synchronised source (S, D and F) gives 1 when the destination has any bit, else 2; a partly
// synchronised source gives 1 when the destination is fully synchronised, else 0; a source
// without bits gives 1 when the destination is fully synchronised, else 2. Only 0 refuses.
int check_move_sync_states(int task_id, const QString& source, const QString& destination);
