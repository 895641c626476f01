#pragma once

#include "api/model/basefileinfo.h"

#include <QString>

#include <cstdint>
#include <vector>

class FileInfo;

// A folder node. It owns its sub-folders and files: deleting a folder deletes its subtree.
class FolderInfo : public BaseFileInfo {
public:
    FolderInfo() = default;
    ~FolderInfo() override;

    std::int32_t flags = 0;         // the platform's folder flags
    std::int32_t nb_d_folders = 0;  // sub-folders announced by the platform
    std::uint64_t size = 0;         // size announced by the platform
    std::vector<FolderInfo*> folders;  // owned, in insertion order
    std::vector<FileInfo*> files;      // owned, in insertion order
    std::int32_t sync_type = 0;  // sync-state bits: S 1, D 2, F 4
    QString path;                // the platform's path text
    QString owner_id;
};
