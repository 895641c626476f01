#pragma once

// The connection singleton of the platform API, as far as the local file system and the
// databases use it. Declarations only: it is built with the API subsystem.

#include "api/apifunctions.h"

class apimanager {
public:
    static apimanager* instance();

    // A copy of the connection's REST client, taken under the client mutex.
    void get_api(apifunctions& client);

    // Sets or clears the transfers-paused flag.
    void set_paused(bool paused);

    // Under all locks: optionally signs out, sets the state to disconnected and drops the
    // account information.
    void reset(bool sign_out);
};

// The platform configuration kept by the engine start-up once fetched; null until then.
// Published once and read without a lock.
const publicconfig* get_public_config();
