/*
 * Plugs genericfilesystem into the core's folder-deletion seam, so code that knows only the
 * local_folder_deletion interface empties folders through the rights guards and fallbacks of
 * delete_folder_contents.
 */
#include "filesystem/filesystem_services.h"

#include "core/local_folder_deletion.h"
#include "core/seam.h"
#include "filesystem/genericfilesystem.h"

#include <memory>

namespace {

class folder_deletion : public local_folder_deletion {
public:
    bool delete_folder_contents(const std::string& folder, bool including_folder) override {
        return genericfilesystem::delete_folder_contents(folder, including_folder);
    }
};

}  // namespace

void install_filesystem_services() { seam<local_folder_deletion>::install(std::make_shared<folder_deletion>()); }
