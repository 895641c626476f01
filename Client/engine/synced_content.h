#pragma once

// Whether a file on disk still holds the content the local tree records for it, the question
// every removal caused by the platform asks before it deletes anything for good.
//
// Decided without reading the file when its digests are remembered (file_digests.h), or when it
// has the size and last write time that the tree records (to the second, or to the part of the
// second when the tree records one) and has not been written since this process started (what
// the start-up comparison with the cache trusts too).
// Any doubt reads the file: one written while the process runs whose digests are not
// remembered, a record without a time, a size or time that differs.

#include "api/model/fileinfo.h"

#include <string>

// False when the tree records no digest, the path is not a regular file or cannot be read.
bool holds_synced_content(const FileInfo& node, const std::string& path);
