#pragma once

// The list of the synchronisation errors a user can act on: one row per error, keyed by the
// error manager's id. Rows are added, updated and removed by the slots as the error manager's
// notifications come (see error_notification_feed.h); the view's empty-list notice shows
// exactly when no row is left. GUI thread only.

#include "core/error_kinds.h"

#include <QListWidget>
#include <QListWidgetItem>

#include <cstdint>
#include <mutex>
#include <string>

class ErrorBaseWidget;

class TessalyErrorsListItem : public QListWidgetItem {
public:
    TessalyErrorsListItem(unsigned int errorId, QListWidget* list);
    unsigned int errorId() const { return error_id_; }

private:
    unsigned int error_id_;
};

class TessalyErrorsList : public QListWidget {
    Q_OBJECT

public:
    // emptyNotice: the view's notice shown while the list holds no row (may be none).
    explicit TessalyErrorsList(QWidget* parent = nullptr, QWidget* emptyNotice = nullptr);

    // The row of the error; none when the list does not hold it.
    ErrorBaseWidget* rowOf(unsigned int errorId) const;

public slots:
    void remove_error(uint error_id);
    // local_side: a local entry that cannot be read for sending, not a platform element.
    void add_path2long_error(uint error_id, std::string local_path, std::string remote_path, error_callback callbacks,
                             bool local_side = false);
    void add_invalid_case_error(uint error_id, std::string local_path, error_callback callbacks);
    void notify_error_retry_status(uint error_id, bool success);
    void add_insufficient_remote_storage(uint error_id, remote_storage_error_type::remote_storage_error_type type,
                                         std::string url, std::string remote_folder_name, std::uint64_t used_space,
                                         std::uint64_t total_space, error_callback callbacks);
    void add_invalid_remote_name_error(uint error_id, std::string local_path, error_callback callbacks);
    void add_insufficient_local_storage(uint error_id, error_callback callbacks);
    void addInsufficientRemoteRight(uint errorId, std::string localPath, error_callback callbacks);
    void add_secure_connection_error(uint error_id, const std::string& origin, const std::string& reason,
                                     error_callback callbacks);
    void add_local_safety_error(uint error_id, std::string local_path, local_safety_reason::local_safety_reason reason,
                                std::uint64_t count, error_callback callbacks);

private:
    void addRow(uint error_id, ErrorBaseWidget* row);
    TessalyErrorsListItem* itemOf(unsigned int errorId) const;

    QWidget* empty_notice_;
    std::recursive_mutex mutex_;
};

// The list with its empty-list notice above it.
class TessalyErrorsView : public QWidget {
    Q_OBJECT

public:
    explicit TessalyErrorsView(QWidget* parent = nullptr);
    TessalyErrorsList* list() const { return list_; }
    QWidget* emptyNotice() const { return empty_notice_; }

private:
    QWidget* empty_notice_;
    TessalyErrorsList* list_;
};
