#include "api/model/fileinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FileInfo::~FileInfo() { delete lock; }

bool FileInfo::create_locally() {
    const QString folder = QFileInfo(local_path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        return false;
    QFile file(local_path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    file.close();
    return true;
}

void FileInfo::set_parent_path(const QString& folder_path) {
    local_path = QDir(folder_path).filePath(QString::fromStdString(name));
}
