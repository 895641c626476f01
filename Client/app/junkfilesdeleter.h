#pragma once

// The "junkfiles" maintenance routine: files and folders that operating systems create by
// themselves in shared folders are reported and, with "fix", deleted on the platform (the
// client's recycle-bin setting applies). The inside of a junk folder is not looked at.

#include "app/maintenance_frame.h"

class FolderInfo;

class junkfilesdeleter : public platform_routine {
public:
    void scan_folder(const FolderInfo* folder, bool fix);

protected:
    const char* header_key() const override { return "TL2_JUNK_FILES_DELETER_HEADER"; }
    void scan(FolderInfo& tree, bool fix) override { scan_folder(&tree, fix); }
};
