#pragma once

// The REST client of the platform, as far as the local file system and the databases use it.
// Declarations only: the client itself is built with the API subsystem.

#include "api/model/apiresponse.h"
#include "core/genericcontainer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The platform configuration fetched at engine start; the rights layer reads only `rights`.
struct publicconfig {
    bool rights = false;  // the platform applies access rights to folders
};

class apifunctions {
public:
    // Each requested field under its name ("can_write" and "can_delete" as bool) and
    // "return_value" with the ApiResponse; on failure only "return_value" (1, 2 or 11).
    genericcontainer<std::string> get_folder_fields(std::int64_t folder_id, int depth,
                                                    const std::vector<std::string>& fields);

    // The folder's path on the platform; "401", "403", "404" or "no_connection" for those
    // outcomes; empty when the reply holds no path.
    std::string get_folder_path(std::int64_t folder_id);

    // {path, code}: code 0 when the object lies under the root. Kind "Fichier" when is_file,
    // else "Dossier".
    std::pair<std::string, ApiResponse> get_object_path(std::int64_t root_id, std::int64_t object_id,
                                                        bool is_file);
};
