#pragma once

// Seam: emptying and removing a local folder with the file-system layer's rules (what cannot
// be deleted is moved aside). Filled by the file-system layer (install_filesystem_services);
// while it is missing nothing is deleted.

#include <string>

class local_folder_deletion {
public:
    virtual ~local_folder_deletion() = default;

    virtual bool delete_folder_contents(const std::string& folder, bool including_folder) = 0;
};
