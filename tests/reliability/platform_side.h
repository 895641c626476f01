#pragma once

// The platform as a third device: changes made as the account's user through the emulator's
// control interface, which fault rules never touch.

#include "tree.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestro_test {
class Emulator;
}

namespace reliability {

class platform_side {
public:
    platform_side(const kestro_test::Emulator& emulator, std::string login);

    // Finds the synchronised folder (made by the setup tool) in the user's private space.
    bool attach(const std::string& folder_name);

    // The tree below the synchronised folder; false when the listing failed.
    bool read(tree& out);

    bool make_folder(const std::string& path);
    // Makes the file when missing, then gives it this content as a new version.
    bool write_file(const std::string& path, const std::string& content);
    bool rename(const std::string& path, const std::string& new_name);
    bool move(const std::string& path, const std::string& new_parent);
    bool remove(const std::string& path);

    // The MD5 of every version of the file, newest (the current content) first.
    bool version_hashes(const std::string& path, std::vector<std::string>& out);
    // The same for every file the platform holds in its trash, by "<name> (deleted, id <id>)":
    // a local rename reaches the platform as a deletion and a new file, so the old file's
    // versions go there.
    bool trashed_version_hashes(std::map<std::string, std::vector<std::string>>& out);

private:
    struct node {
        std::int64_t id = 0;
        bool folder = false;
    };
    bool refresh_ids();
    bool lookup(const std::string& path, node& out);
    bool parent_id(const std::string& path, std::int64_t& out);
    int call(const std::string& method, const std::string& api_path, const std::string& body,
             std::string* reply = nullptr);

    const kestro_test::Emulator& emulator_;
    std::string login_;
    std::int64_t root_id_ = 0;
    std::map<std::string, node> ids_;
};

}  // namespace reliability
