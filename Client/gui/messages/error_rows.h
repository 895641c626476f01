#pragma once

// The rows of the error list, one class per kind of error.

#include "gui/messages/errorbasewidget.h"

#include <cstdint>
#include <string>

class InsufficientLocalStorageErrorWidget : public ErrorBaseWidget {
    Q_OBJECT
public:
    InsufficientLocalStorageErrorWidget(unsigned int errorId, const error_callback& callbacks, QWidget* parent);
};

class InsufficientRemoteStorageErrorWidget : public ErrorBaseWidget {
    Q_OBJECT
public:
    InsufficientRemoteStorageErrorWidget(unsigned int errorId, remote_storage_error_type::remote_storage_error_type type,
                                         std::string url, std::string remoteFolderName, std::uint64_t usedSpace,
                                         std::uint64_t totalSpace, const error_callback& callbacks, QWidget* parent);
    // A folder quota opens the folder's page; the other kinds have nothing to open.
    void element_action() override;

private:
    remote_storage_error_type::remote_storage_error_type type_;
    std::string url_;
    std::string folder_name_;
    std::uint64_t used_;
    std::uint64_t total_;
};

// The rows about one local path, which a click shows in the file manager.
class LocalPathErrorWidget : public ErrorBaseWidget {
    Q_OBJECT
public:
    LocalPathErrorWidget(unsigned int errorId, std::string path, QWidget* parent);
    void element_action() override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class InsufficientRemoteRightWidget : public LocalPathErrorWidget {
    Q_OBJECT
public:
    InsufficientRemoteRightWidget(unsigned int errorId, const std::string& path, const error_callback& callbacks,
                                  QWidget* parent);
};

class InvalidCaseErrorWidget : public LocalPathErrorWidget {
    Q_OBJECT
public:
    InvalidCaseErrorWidget(unsigned int errorId, const std::string& path, const error_callback& callbacks,
                           QWidget* parent);
};

// Shows only the last element of the path; the whole path is in the tooltip.
class InvalidRemoteNameErrorWidget : public LocalPathErrorWidget {
    Q_OBJECT
public:
    InvalidRemoteNameErrorWidget(unsigned int errorId, const std::string& path, const error_callback& callbacks,
                                 QWidget* parent);
};

// A local path the client left alone to keep data safe (a link, held deletions, a missing task
// folder, a file it could not replace); the text tells which.
class LocalSafetyErrorWidget : public LocalPathErrorWidget {
    Q_OBJECT
public:
    LocalSafetyErrorWidget(unsigned int errorId, const std::string& path,
                           local_safety_reason::local_safety_reason reason, std::uint64_t count,
                           const error_callback& callbacks, QWidget* parent);
};

// A remote element whose local path would be too long; a click opens it on the platform.
// A path too long for the local file system: a platform element that cannot be made here (a
// click opens its folder's page on the platform), or a local entry that cannot be read for
// sending (a click shows the folder that holds it).
class PathTooLongErrorWidget : public ErrorBaseWidget {
    Q_OBJECT
public:
    PathTooLongErrorWidget(unsigned int errorId, std::string localPath, std::string remotePath,
                           const error_callback& callbacks, QWidget* parent, bool localSide = false);
    void element_action() override;

private:
    std::string local_path_;
    std::string remote_path_;
    bool local_side_;
};

// A server whose certificate is not trusted: the server, and why the connection was refused.
class SecureConnectionErrorWidget : public ErrorBaseWidget {
    Q_OBJECT
public:
    SecureConnectionErrorWidget(unsigned int errorId, const std::string& origin, const std::string& reason,
                                const error_callback& callbacks, QWidget* parent);
};
