#pragma once

#include "api/model/basefileinfo.h"

#include <QString>

#include <cstdint>
#include <string>

// A lock held on a file on the platform.
struct lockinfo {
    std::string owner_id;  // account id of the holder, as text
    std::string owner;     // display name of the holder
    bool readable = false;
    bool writeable = false;
};

class FileInfo : public BaseFileInfo {
public:
    FileInfo() = default;
    ~FileInfo() override;

    // Creates the parent folders and the file (empty) when missing; an existing file is kept.
    bool create_locally() override;
    // local_path becomes the folder path joined with the file's name.
    void set_parent_path(const QString& folder_path);

    QString guid;            // empty when unknown
    std::uint64_t size = 0;  // bytes
    std::string hash;        // content digest text
    lockinfo* lock = nullptr;  // owned; null when the file is not locked
};
