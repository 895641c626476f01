/*
 * Keeps a list widget in which each error is an item carrying the error's id, with a row widget
 * laid over it. The adding slots take the mutex, build the widget for their kind of error and hand
 * it to addRow; later calls find the row again by a linear search on the id. The notice passed at
 * construction is hidden when a row is added and shown again once the last one is removed.
 * TessalyErrorsView builds the notice first, then the list that drives it, and stacks the two.
 */
#include "gui/messages/tessalyerrorslist.h"

#include "gui/foundation/gui_text.h"
#include "gui/messages/error_rows.h"

#include <QLabel>
#include <QVBoxLayout>

// Giving the list to the base constructor appends the item to it at once, so no addItem call
// follows.
TessalyErrorsListItem::TessalyErrorsListItem(unsigned int errorId, QListWidget* list)
    : QListWidgetItem(list, 0), error_id_(errorId) {}

TessalyErrorsList::TessalyErrorsList(QWidget* parent, QWidget* emptyNotice)
    : QListWidget(parent), empty_notice_(emptyNotice) {
    setObjectName("TessalyErrorsList");
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// Walks the items in list order and returns the first match, or null. The static_cast holds only
// as long as every item in the list is a TessalyErrorsListItem, which is what addRow creates.
TessalyErrorsListItem* TessalyErrorsList::itemOf(unsigned int errorId) const {
    for (int i = 0; i < count(); ++i) {
        auto* entry = static_cast<TessalyErrorsListItem*>(item(i));
        if (entry->errorId() == errorId) return entry;
    }
    return nullptr;
}

ErrorBaseWidget* TessalyErrorsList::rowOf(unsigned int errorId) const {
    TessalyErrorsListItem* entry = itemOf(errorId);
    return entry ? qobject_cast<ErrorBaseWidget*>(itemWidget(entry)) : nullptr;
}

// Called with the mutex held. Expects an id the list does not hold yet, because lookups stop at
// the first match.
void TessalyErrorsList::addRow(uint error_id, ErrorBaseWidget* row) {
    auto* entry = new TessalyErrorsListItem(error_id, this);
    // The view sizes an item from its hint, not from the widget on it, so the row must have its
    // final size before it gets here.
    entry->setSizeHint(row->size());
    setItemWidget(entry, row);
    if (empty_notice_) empty_notice_->hide();
}

void TessalyErrorsList::remove_error(uint error_id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TessalyErrorsListItem* entry = itemOf(error_id);
    if (!entry) return;
    // Read before the delete, which takes the item out of the list: with a single row count() is 1
    // here and 0 afterwards.
    const bool last = count() == 1;
    // The row widget goes with its item.
    delete entry;
    if (last && empty_notice_) empty_notice_->show();
}

void TessalyErrorsList::add_path2long_error(uint error_id, std::string local_path, std::string remote_path,
                                            error_callback callbacks, bool local_side) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(error_id, new PathTooLongErrorWidget(error_id, std::move(local_path), std::move(remote_path), callbacks,
                                                this, local_side));
}

void TessalyErrorsList::add_invalid_case_error(uint error_id, std::string local_path, error_callback callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(error_id, new InvalidCaseErrorWidget(error_id, local_path, callbacks, this));
}

// A result for an error whose row is already gone is dropped.
void TessalyErrorsList::notify_error_retry_status(uint error_id, bool success) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ErrorBaseWidget* row = rowOf(error_id)) row->retry_status_changed(success);
}

void TessalyErrorsList::add_insufficient_remote_storage(uint error_id,
                                                        remote_storage_error_type::remote_storage_error_type type,
                                                        std::string url, std::string remote_folder_name,
                                                        std::uint64_t used_space, std::uint64_t total_space,
                                                        error_callback callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(error_id, new InsufficientRemoteStorageErrorWidget(error_id, type, std::move(url),
                                                              std::move(remote_folder_name), used_space, total_space,
                                                              callbacks, this));
}

void TessalyErrorsList::add_invalid_remote_name_error(uint error_id, std::string local_path,
                                                      error_callback callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(error_id, new InvalidRemoteNameErrorWidget(error_id, local_path, callbacks, this));
}

void TessalyErrorsList::add_insufficient_local_storage(uint error_id, error_callback callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(error_id, new InsufficientLocalStorageErrorWidget(error_id, callbacks, this));
}

void TessalyErrorsList::addInsufficientRemoteRight(uint errorId, std::string localPath, error_callback callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(errorId, new InsufficientRemoteRightWidget(errorId, localPath, callbacks, this));
}

void TessalyErrorsList::add_secure_connection_error(uint error_id, const std::string& origin,
                                                    const std::string& reason, error_callback callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(error_id, new SecureConnectionErrorWidget(error_id, origin, reason, callbacks, this));
}

// Inside this slot count is the argument, which hides the list's own count().
void TessalyErrorsList::add_local_safety_error(uint error_id, std::string local_path,
                                               local_safety_reason::local_safety_reason reason, std::uint64_t count,
                                               error_callback callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addRow(error_id, new LocalSafetyErrorWidget(error_id, local_path, reason, count, callbacks, this));
}

// Both widgets are children of the view and go with it. The notice starts visible, which matches a
// list that starts empty.
TessalyErrorsView::TessalyErrorsView(QWidget* parent) : QWidget(parent) {
    setObjectName("TessalyErrorsView");
    setWindowTitle(gui_text("TL_GUI_ERROR_LIST_TITLE"));
    auto* notice = new QLabel(gui_text("TL_GUI_NO_ERROR"), this);
    notice->setObjectName("TessalyErrorsEmptyNotice");
    notice->setAlignment(Qt::AlignCenter);
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    empty_notice_ = notice;
    list_ = new TessalyErrorsList(this, notice);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(notice);
    // Only the list has a stretch factor, so it takes the spare height; a hidden notice takes no
    // room in the layout.
    layout->addWidget(list_, 1);
    resize(420, 400);
}
