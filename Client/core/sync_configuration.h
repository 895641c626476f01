#pragma once

// Seam: what the core reads of the current configuration (the settings and the sync tasks),
// filled by the configuration holder. While it is missing the configuration is unknown.

#include <string>
#include <vector>

struct sync_task_entry {
    int id = 0;
    std::string local_folder;
};

class sync_configuration {
public:
    virtual ~sync_configuration() = default;

    // The platform's address as the web links start with it ("https://host[:port]").
    virtual std::string base_url() = 0;
    // The configured sync tasks, in order.
    virtual std::vector<sync_task_entry> sync_tasks() = 0;
};
