/*
 * Deletes sub-folders recursively, then files; listed children must not be deleted elsewhere.
 */
#include "api/model/folderinfo.h"

#include "api/model/fileinfo.h"

FolderInfo::~FolderInfo() {
    for (FolderInfo* folder : folders)
        delete folder;
    for (FileInfo* file : files)
        delete file;
}
