#pragma once

// Seam: the sharing windows, which the command server's requests (through the message
// services) and the hub's older link requests open. Filled by the sharing library when the
// program starts; while it is missing the requests are logged and dropped.

#include <QString>
#include <QStringList>

class link_dialogs {
public:
    virtual ~link_dialogs() = default;
    // The share dialog for local files and folders; callable from any thread.
    virtual void open_share_link(const QStringList& local_paths) = 0;
    // The upload-link dialog for one local folder; callable from any thread.
    virtual void open_upload_link(const QString& local_folder) = 0;
    // The older download-link and upload-link windows, run modally on the GUI thread.
    virtual void run_legacy_download_link(const QStringList& local_paths, int task_id) = 0;
    virtual void run_legacy_upload_link(const QString& local_folder, int task_id) = 0;
};
