#include "api/model/folderinfo.h"

#include "api/model/fileinfo.h"

#include <QDir>

FolderInfo::~FolderInfo() {
    for (FolderInfo* folder : folders)
        delete folder;
    for (FileInfo* file : files)
        delete file;
}

bool FolderInfo::create_locally() {
    if (!QDir(local_path).exists() && !QDir().mkpath(local_path))
        return false;
    for (FileInfo* file : files) {
        if (file && !file->create_locally())
            return false;
    }
    for (FolderInfo* folder : folders) {
        if (folder && !folder->create_locally())
            return false;
    }
    return true;
}

void FolderInfo::set_local_path(const QString& new_path, bool recursive) {
    name = QDir(new_path).dirName().toStdString();
    local_path = new_path;
    if (!recursive)
        return;
    const QDir base(new_path);
    for (FolderInfo* folder : folders) {
        if (folder)
            folder->set_local_path(base.filePath(QString::fromStdString(folder->name)), true);
    }
    for (FileInfo* file : files) {
        if (file)
            file->set_parent_path(new_path);
    }
}
