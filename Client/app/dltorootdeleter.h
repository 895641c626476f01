#pragma once

// The "dltoroot" maintenance routine: files at the top of a platform folder whose content also
// lies deeper in the same tree are reported and, with "fix", deleted with their versions; the
// deeper file is always the one kept.

#include "api/model/fileinfo.h"
#include "app/maintenance_frame.h"

#include <memory>
#include <string>
#include <vector>

class FolderInfo;

class dltorootdeleter : public platform_routine {
public:
    // The first file of the subtree with that MD5: a folder's files before its sub-folders.
    static const FileInfo* find_by_hash(const std::string& md5, const FolderInfo* folder);

protected:
    const char* header_key() const override { return "TL2_DL_TO_ROOT_DELETER_HEADER"; }
    void scan(FolderInfo& tree, bool fix) override;

private:
    std::vector<std::unique_ptr<FileInfo>> top_files_;
};
