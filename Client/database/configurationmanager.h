#pragma once

#include "database/serverconfig.h"

// The process-wide holder of the current settings record. Callers take copies; the holder's
// setters, save and task operations are added with the holder itself.
class configurationmanager {
public:
    static configurationmanager* instance();

    // Copies the held record into *out and returns out.
    serverconfig* get_config(serverconfig* out);
};
