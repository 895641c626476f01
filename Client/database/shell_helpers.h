#pragma once

// Registration of the file-manager helpers (the shell extensions), as far as the configuration
// holder turns it on and off. Filled by the application at start-up.
//
// The calls run with the holder's data lock released but its outer lock held: they may read
// the configuration (get_config), but must never call reload, save, add_task, remove_task,
// remove_all_tasks or set_helper with apply (the helper setting itself included), which take
// that outer lock again and would wait for ever on their own thread.

class shell_helpers {
public:
    virtual ~shell_helpers() = default;

    // Runs the helper installer with the verb register, then the overlay checker, and recreates
    // the tray icon.
    virtual bool register_helpers() = 0;
    // Runs the helper installer with the verb unregister and recreates the tray icon.
    virtual bool unregister_helpers() = 0;
};
