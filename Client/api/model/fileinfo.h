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

    QString guid;            // empty when unknown
    std::uint64_t size = 0;  // bytes
    bool size_valid = true;  // false: the platform gave a size that is not a whole number of bytes
    std::string hash;        // content digest text
    lockinfo* lock = nullptr;  // owned; null when the file is not locked
};
