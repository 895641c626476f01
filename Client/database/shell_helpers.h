#pragma once

// Registration of the file-manager helpers (the shell extensions), as far as the configuration
// holder turns it on and off. Filled by the application at start-up.
//
// The calls run with the holder's data lock released but its outer lock held: they may read
// the configuration, but must not change the helper setting again.

class shell_helpers {
public:
    virtual ~shell_helpers() = default;

    // Runs the helper installer with the verb register, then the overlay checker, and recreates
    // the tray icon.
    virtual bool register_helpers() = 0;
    // Runs the helper installer with the verb unregister and recreates the tray icon.
    virtual bool unregister_helpers() = 0;
};
