#pragma once

// The configuration a platform publishes for its clients, and the update offer read by the
// update check.

#include <QString>

#include <cstdint>
#include <string>

struct publicconfig {
    bool lock_read = true;    // features.lock_read
    int init_thread = 2;      // thread counts of the engine's phases (only raised above 2)
    int presync_thread = 2;
    int sync_thread = 2;
    bool server = true;
    int dlink_min_length = 32;  // minimum key length of download links
    bool rights = true;         // the client applies the platform's access rights
    bool watermark = false;
    QString version;            // the version header as it stands after its colon
    int forced_depth = -1;      // depth limit of listings; -1 for none
};

struct update_infos {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::string name;  // installer file name
    std::string md5;   // lower case
    std::string url;
    std::string comment;
};
