#pragma once

// Seam: the files LAN block sharing may serve to the other clients of its group, which are the
// files of this user's sync tasks as the sync engine's local trees hold them. Filled by the
// engine; while it is missing, no request is answered from a local file.

#include <cstdint>
#include <string>

class lan_shared_files {
public:
    virtual ~lan_shared_files() = default;

    // The full local path and the size (as the trees recorded it) of a file of a sync task
    // whose platform identifier has these low 32 bits (the width the datagrams carry); false
    // when no task holds such a file, and for 0.
    virtual bool local_file_by_id(std::uint32_t file_id, std::string& path, std::uint64_t& size) = 0;
};
