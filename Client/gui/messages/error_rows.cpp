/*
 * Builds the error list's rows, one class for each kind of error. Each row's constructor keeps
 * what its element needs later, picks the translated texts for element, problem and solution, and
 * hands them to setupUi of the common base, ErrorBaseWidget. element_action holds what the element
 * does: it opens a web address or shows a local path in Explorer. LocalPathErrorWidget is a shared
 * middle class for the kinds about one local path.
 */
#include "gui/messages/error_rows.h"

#include "core/launching.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "filesystem/genericfilesystem.h"
#include "platform/launcher.h"

namespace {

std::string text_of(const char* key) { return translations::instance()->tr(key); }

}  // namespace

InsufficientLocalStorageErrorWidget::InsufficientLocalStorageErrorWidget(unsigned int errorId,
                                                                         const error_callback& callbacks,
                                                                         QWidget* parent)
    : ErrorBaseWidget(errorId, parent) {
    // The second argument is false here and for secure connections, the two rows that come without
    // an element_action; the rows that define or inherit one pass true.
    setupUi(text_of("TL_GUI_ERROR_LOCAL_SPACE_ELEMENT"), false, "", text_of("TL_GUI_ERROR_LOCAL_SPACE_PROBLEM"),
            text_of("TL_GUI_ERROR_LOCAL_SPACE_SOLUTION"), true, callbacks);
}

InsufficientRemoteStorageErrorWidget::InsufficientRemoteStorageErrorWidget(
    unsigned int errorId, remote_storage_error_type::remote_storage_error_type type, std::string url,
    std::string remoteFolderName, std::uint64_t usedSpace, std::uint64_t totalSpace, const error_callback& callbacks,
    QWidget* parent)
    : ErrorBaseWidget(errorId, parent),
      type_(type),
      url_(std::move(url)),
      folder_name_(std::move(remoteFolderName)),
      used_(usedSpace),
      total_(totalSpace) {
    using namespace remote_storage_error_type;
    // From here on the members are used, not the parameters: url and remoteFolderName have been
    // moved from. Both sizes become text first because the problem texts take them as values, used
    // before total.
    const std::string used = size_to_text(used_);
    const std::string total = size_to_text(total_);
    std::string element;
    std::string problem;
    switch (type_) {
    case platform_quota:
        element = text_of("TL_GUI_ERROR_PLATFORM_SPACE_ELEMENT");
        problem = translations::instance()->tr("TL_GUI_ERROR_PLATFORM_SPACE_PROBLEM", used, total);
        break;
    case user_quota:
        element = text_of("TL_GUI_ERROR_USER_QUOTA_ELEMENT");
        problem = translations::instance()->tr("TL_GUI_ERROR_USER_QUOTA_PROBLEM", used, total);
        break;
    // A folder quota is shown under the folder's own name, where the two cases above use a fixed
    // caption. A type without a case of its own lands here as well.
    default:
        element = folder_name_;
        problem = translations::instance()->tr("TL_GUI_ERROR_FOLDER_QUOTA_PROBLEM", used, total);
        break;
    }
    setupUi(element, true, "", problem, text_of("TL_GUI_ERROR_SPACE_SOLUTION"), true, callbacks);
}

void InsufficientRemoteStorageErrorWidget::element_action() {
    // Only a folder quota has something to open. For a platform or user quota, or with an empty
    // address, the call does nothing.
    if (type_ == remote_storage_error_type::folder_quota && !url_.empty())
        plat::current_launcher().open_url(url_);
}

// Does not call setupUi: each derived constructor does so with its own texts, and a new derived
// class must do the same. path_ is kept here so that they all share one element_action.
LocalPathErrorWidget::LocalPathErrorWidget(unsigned int errorId, std::string path, QWidget* parent)
    : ErrorBaseWidget(errorId, parent), path_(std::move(path)) {}

void LocalPathErrorWidget::element_action() { show_in_explorer(path_); }

InsufficientRemoteRightWidget::InsufficientRemoteRightWidget(unsigned int errorId, const std::string& path,
                                                             const error_callback& callbacks, QWidget* parent)
    : LocalPathErrorWidget(errorId, path, parent) {
    // The full path is both the element and the third argument. The path parameter is still intact
    // here, since the base class took a copy of it.
    setupUi(path, true, path, text_of("TL_GUI_NOTIFICATION_REMOTE_RIGHT_ERROR"),
            text_of("TL_GUI_NOTIFICATION_REMOTE_RIGHT_SOLUTION"), false, callbacks);
}

InvalidCaseErrorWidget::InvalidCaseErrorWidget(unsigned int errorId, const std::string& path,
                                               const error_callback& callbacks, QWidget* parent)
    : LocalPathErrorWidget(errorId, path, parent) {
    setupUi(path, true, path, text_of("TL_GUI_ERROR_INVALID_CASE_PROBLEM"), text_of("TL_GUI_ERROR_INVALID_CASE_SOLUTION"),
            false, callbacks);
}

InvalidRemoteNameErrorWidget::InvalidRemoteNameErrorWidget(unsigned int errorId, const std::string& path,
                                                           const error_callback& callbacks, QWidget* parent)
    : LocalPathErrorWidget(errorId, path, parent) {
    // The element is just the file name, so a file a.txt deep in a folder tree shows as "a.txt".
    // The full path still goes in as the third argument, and element_action uses it through path_.
    setupUi(genericfilesystem::file_name_utf8(path), true, path, text_of("TL_GUI_ERROR_INVALID_REMOTE_NAME_PROBLEM"),
            text_of("TL_GUI_ERROR_INVALID_REMOTE_NAME_SOLUTION"), false, callbacks);
}

LocalSafetyErrorWidget::LocalSafetyErrorWidget(unsigned int errorId, const std::string& path,
                                               local_safety_reason::local_safety_reason reason, std::uint64_t count,
                                               const error_callback& callbacks, QWidget* parent)
    : LocalPathErrorWidget(errorId, path, parent) {
    std::string problem;
    std::string solution;
    // There is no default: a new reason needs its own case here, or the row is set up with an
    // empty problem and solution.
    switch (reason) {
    case local_safety_reason::symbolic_link:
        problem = text_of("TL_GUI_ERROR_SYMLINK_PROBLEM");
        solution = text_of("TL_GUI_ERROR_SYMLINK_SOLUTION");
        break;
    case local_safety_reason::mass_deletion:
        // count is used for this reason alone; 250 deletions, for instance, put "250" into the
        // translated text. The other reasons ignore it.
        problem = translations::instance()->tr("TL_GUI_ERROR_MASS_DELETION_PROBLEM", std::to_string(count));
        solution = text_of("TL_GUI_ERROR_MASS_DELETION_SOLUTION");
        break;
    case local_safety_reason::task_folder_missing:
        problem = text_of("TL_GUI_ERROR_TASK_FOLDER_MISSING_PROBLEM");
        solution = text_of("TL_GUI_ERROR_TASK_FOLDER_MISSING_SOLUTION");
        break;
    case local_safety_reason::not_replaceable:
        problem = text_of("TL_GUI_ERROR_NOT_REPLACEABLE_PROBLEM");
        solution = text_of("TL_GUI_ERROR_NOT_REPLACEABLE_SOLUTION");
        break;
    }
    setupUi(path, true, path, problem, solution, false, callbacks);
}

PathTooLongErrorWidget::PathTooLongErrorWidget(unsigned int errorId, std::string localPath, std::string remotePath,
                                               const error_callback& callbacks, QWidget* parent, bool localSide)
    : ErrorBaseWidget(errorId, parent),
      local_path_(std::move(localPath)),
      remote_path_(std::move(remotePath)),
      local_side_(localSide) {
    // Uses local_path_ because localPath has been moved from. local_side_ picks the problem and
    // the solution together, so the two texts always speak of the same side.
    setupUi(local_path_, true, local_path_,
            text_of(local_side_ ? "TL_GUI_ERROR_LOCAL_PATHTOOLONG_PROBLEM" : "TL_GUI_ERROR_PATHTOOLONG_PROBLEM"),
            text_of(local_side_ ? "TL_GUI_ERROR_LOCAL_PATHTOOLONG_SOLUTION" : "TL_GUI_ERROR_PATHTOOLONG_SOLUTION"), true,
            callbacks);
}

void PathTooLongErrorWidget::element_action() {
    // The side that is too long decides what opens. For the local side it is the parent folder,
    // not the long path itself; otherwise it is the remote address, and nothing happens when that
    // is empty.
    if (local_side_) {
        show_in_explorer(genericfilesystem::parent_path_utf8(local_path_));
    } else if (!remote_path_.empty()) {
        plat::current_launcher().open_url(remote_path_);
    }
}

SecureConnectionErrorWidget::SecureConnectionErrorWidget(unsigned int errorId, const std::string& origin,
                                                         const std::string& reason,
                                                         const error_callback& callbacks, QWidget* parent)
    : ErrorBaseWidget(errorId, parent) {
    // The origin is the element, and the reason is passed twice: alone as the third argument and
    // inside the problem text.
    setupUi(origin, false, reason,
            translations::instance()->tr("TL_GUI_ERROR_SECURE_CONNECTION_PROBLEM", reason),
            text_of("TL_GUI_ERROR_SECURE_CONNECTION_SOLUTION"), false, callbacks);
}
