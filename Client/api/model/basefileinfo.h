#pragma once

// Common part of the nodes of a folder tree, remote or local: what the platform, the local scan
// and the caches know of one folder or file.

#include "core/datetimevalue.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>

class FolderInfo;

class BaseFileInfo {
public:
    BaseFileInfo() = default;
    BaseFileInfo(const BaseFileInfo&) = delete;
    BaseFileInfo& operator=(const BaseFileInfo&) = delete;
    virtual ~BaseFileInfo() = default;

    std::string name;             // own name, UTF-8, without any path
    std::int64_t id = 0;          // platform id; -1, -2, -3 are the pseudo folders
    std::int64_t parent_id = 0;   // platform id of the parent folder; 0 when none
    FolderInfo* parent = nullptr;  // the folder whose list holds this node; not owned
    QString local_path;
    bool can_download = true;
    bool can_read = true;  // filled for folders only
    bool can_write = true;
    bool can_edit = true;
    bool can_delete = true;
    bool can_share = true;
    datetimevalue modification;
    QDateTime creation;
};
