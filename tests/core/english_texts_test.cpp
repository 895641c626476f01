// The English texts the user reads, key by key: each text as the windows, boxes and toasts
// are meant to show it, compared with the embedded English table.
#include <gtest/gtest.h>

#include <QFile>

#include <rapidjson/document.h>

#include <map>
#include <string>
#include <vector>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_english_table()
{
    // Resource data linked from a static library can be dropped or left unregistered unless
    // something refers to it by name, which this call does. The argument is the base name of the
    // .qrc file, not a path. The macro declares an external function, and inside a namespace that
    // declaration would name a different function that nobody defines. If the table is not
    // registered, the open in read_table fails and the tests see an empty map.
    Q_INIT_RESOURCE(langs);
}

namespace {

// One row of the expected list. Both pointers refer to string literals, which live as long as the
// program, so a row owns nothing and needs no clean-up. It is a plain aggregate filled as {key,
// text} in that order; swapping the two would still compile, and the lookup would then report the
// text as a missing key.
struct expected_text {
    // Looked up exactly, including case, in the map that read_table builds, and shown in the
    // failure trace of the row.
    const char* key;
    // Holds the decoded text, not its JSON spelling: a line break is one newline byte here, which
    // matches what the parser makes of the two-character escape in the JSON source.
    const char* text;
};

// The comparison is exact, so spaces, line breaks and punctuation count: REPAIR_CONFIG ends in
// "continue?" and RESET_CONFIG in "continue ?", and TLV2_EMAIL_SUBJECT keeps its trailing space.
// Placeholders such as %s and %1 stay unfilled, because the table is read raw. Changing a text in
// the English table means changing its row here too. The rows run in byte order, where capitals
// sort before the underscore, so TLV2_ keys precede TL_ keys and USERINFOS precedes USER_FORM.
// That order only helps a reader find a row, since the test looks up each key on its own.
const expected_text english_texts[] = {
    {"BANDWIDTH_SETTINGS_LIMIT_DOWNLOAD", "Limit download speed"},
    {"BANDWIDTH_SETTINGS_LIMIT_UPLOAD", "Limit upload speed"},
    {"FOLDER_SETTINGS_CONFIGURE", "Configure"},
    {"FOLDER_SETTINGS_MSG", "Automatically back up folders from your computer directly into Kestrova."},
    {"FOLDER_SETTINGS_TITLE", "This computer"},
    {"GENERAL_SETTINGS_AUTO_ERROR_REPORT", "Automatic error reports"},
    {"GENERAL_SETTINGS_AUTO_LOCK", "Automatic locking of Office files being edited"},
    {"GENERAL_SETTINGS_CONFIG_LOCK", "Lock the configuration"},
    {"GENERAL_SETTINGS_NOTFICATIONS", "Desktop notifications"},
    {"GENERAL_SETTINGS_SEND_REPORT", "Send error report"},
    {"GENERAL_SETTINGS_START_UP", "Launch on startup"},
    {"GENERAL_SETTINGS_TOOLS", "Advanced user experience (icons)"},
    {"MAIN_MENU_HELP", "Help"},
    {"MAIN_MENU_PAUSE", "Pause"},
    {"MAIN_MENU_QUIT", "Quit"},
    {"MAIN_MENU_RESUME", "Resume"},
    {"MAIN_MENU_SETTINGS", "Settings"},
    {"MSGBOX_CANCEL", "Cancel"},
    {"MSGBOX_CONTINUE", "Continue"},
    {"MSGBOX_DETAILS", "Details"},
    {"MSGBOX_OK", "OK"},
    {"POPUP_ALERT", "Alert"},
    {"POPUP_ERROR", "Error"},
    {"POPUP_INFO", "Information"},
    {"PROXY_AUTH", "Authentication"},
    {"PROXY_AUTO", "Automatic"},
    {"PROXY_CANCEL", "Cancel"},
    {"PROXY_MANUAL", "Manual"},
    {"PROXY_NONE", "None"},
    {"PROXY_PASS", "Password"},
    {"PROXY_SAVE", "Save"},
    {"PROXY_SERVER", "Server"},
    {"PROXY_SERVER_PLACEHOLDER", "server:port"},
    {"PROXY_TYPE", "Type"},
    {"PROXY_USER", "User"},
    {"REPAIR_CONFIG", "To fix the synchronisation, the application needs to restart. Your configuration will be saved.\nThis may take a few minutes. Are you sure you want to continue?"},
    {"REPORT_FAILURE_MSG", "An error occured during the report dispatch"},
    {"REPORT_SUCCESS_MSG", "Report uploaded successfully"},
    {"REPORT_SUCCESS_MSG_TITLE", "Report dispatch"},
    {"RESET_CONFIG", "To reset the configuration, the application must be closed.\nAre you sure you want to continue ?"},
    {"SETTINGS_BANDWIDTH", "Bandwidth"},
    {"SETTINGS_FOLDERS", "Folders"},
    {"SETTINGS_GENERAL", "General"},
    {"SETTINGS_PROXY", "Proxy"},
    {"SETTINGS_SAVE", "Save"},
    {"SETTINGS_USER", "User"},
    {"TLV2_CALENDAR_HOUR", "Hours"},
    {"TLV2_CALENDAR_MINUTE", "Minutes"},
    {"TLV2_CALENDAR_TITLE", "Expiration Date"},
    {"TLV2_CALENDAR_VALIDATE", "Validate"},
    {"TLV2_COMPLETER_ENTER_PHONE_NUMBER", "Enter Phone Number"},
    {"TLV2_COMPLETER_INSUFFICIENT_CHARACTERS", "Number of characters insufficient. Please enter at least 3 characters."},
    {"TLV2_COMPLETER_NO_RESULT_FOUND", "No Result"},
    {"TLV2_CONFIGURE", "Configure"},
    {"TLV2_COPY_LINK", "Copy the link"},
    {"TLV2_DOWNLOAD_RECEIPT", "Download Receipt"},
    {"TLV2_DOWNLOAD_RECEIPT_INFO", "Receive an email when your recipients download your documents."},
    {"TLV2_EMAIL_BODY", "Hello,\n\n Here is the deposit link on the folder: "},  // the folder's name follows
    {"TLV2_EMAIL_SUBJECT", "Deposit link on the folder: "},  // the folder's name follows
    {"TLV2_EXPIRATION_DATE", "Expiration Date"},
    {"TLV2_EXPIRATION_DATE_INFO", "Set an expiration date for sharing this document(s)."},
    {"TLV2_PROTECTION", "Protection"},
    {"TLV2_PROTECTION_PASSWORD", "Password Protection"},
    {"TLV2_PROTECTION_PASSWORD_INFO", "Enter a password or click on the icon to generate a default one."},
    {"TLV2_PROTECTION_PASSWORD_WARNING", "You must communicate the password to your recipients; it will not be automatically sent during sharing."},
    {"TLV2_PROTECTION_SMS", "SMS Code"},
    {"TLV2_PROTECTION_SMS_INFO", "You must enter the recipients phone numbers to share these documents"},
    {"TLV2_SHARE_EMAIL", "Share via email"},
    {"TLV2_SHARE_LINK", "Share via a link"},
    {"TLV2_SHARE_LINK_WARNING", "Anyone with the link will have access to the files."},
    {"TLV2_SHARE_NAME", "Share Name"},
    {"TLV2_SHARE_NAME_INFO", "Enter a name for sharing this document(s)."},
    {"TLV2_UNIQUE_DOWNLOAD", "Unique Download"},
    {"TLV2_UNIQUE_DOWNLOAD_INFO", "The share will be downloadable only once."},
    {"TLV2_UNIQUE_DOWNLOAD_WARNING", "Requires the share to be in \"Download Only\" mode."},
    {"TL_ERROR_HOST_NOT_FOUND", "Host not found"},
    {"TL_ERROR_INVALID_HOST", "Invalid platform"},
    {"TL_ERROR_OUTDATED_HOST_7_1", "The platform version is lower than 7.1"},
    {"TL_ERROR_TESSALY_DISABLED", "Kestrova Derav is disabled on this platform"},
    {"TL_ERROR_TIME_OUT", "Time out"},
    {"TL_ERROR_UNKWON", "Unknown error"},
    {"TL_ERROR_WATERMARK_ENABLED", "Watermark is enabled on this platform and do not allow the use of Kestrova Derav"},
    {"TL_GUI_ACCEPT_BUTTON", "ACCEPT"},
    {"TL_GUI_ACCEPT_REPORTS", "Automatic Error Reporting"},
    {"TL_GUI_ACTIVATE_TRANSFERS_NOTIFICATIONS", "Desktop notifications"},
    {"TL_GUI_ADD_BUTTON", "ADD"},
    {"TL_GUI_ADD_RECEIVERS_EDIT", "Enter the name or email address of the recipient"},
    {"TL_GUI_ADD_RECEIVERS_LABEL", "Add recipients"},
    {"TL_GUI_ADD_TASK_TOOLTIP", "Add a new synchronization task"},
    {"TL_GUI_AUTO_LOCK", "Automatic locking (Office documents)"},
    {"TL_GUI_AUTO_LOCK_TOOLTIP", "Automatically lock Microsoft Office documents upon opening"},
    {"TL_GUI_BACKHOME", "Cancel and return to transfers"},
    {"TL_GUI_CANCEL_BUTTON", "CANCEL"},
    {"TL_GUI_CHANGE_PASSWORD_MODAL_CHG_USER", "CHANGE USER"},
    {"TL_GUI_CHANGE_PASSWORD_MODAL_TEXT", "Your password has changed. Please enter your new password.\n"},  // the platform address follows on its own line
    {"TL_GUI_CHANGE_PASSWORD_MODAL_TEXT2", ""},  // nothing follows the platform address in English
    {"TL_GUI_CHANGE_PASSWORD_MODAL_TITLE", "Reset password"},
    {"TL_GUI_CHOOSE_LOCAL_FOLDER_TITLE", "Select a local folder to synchronize"},
    {"TL_GUI_CHOOSE_REMOTE_FOLDER_TITLE", "Choose a remote folder to synchronize:"},
    {"TL_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY", "Download only"},
    {"TL_GUI_COMBOBOX_RIGHT_MODIFY", "Modify"},
    {"TL_GUI_COMBOBOX_RIGHT_PREVIEW_AND_DOWNLOAD", "Preview and Download"},
    {"TL_GUI_COMBOBOX_RIGHT_PREVIEW_ONLY", "Preview only"},
    {"TL_GUI_CONFIGURE_PROXY", "Configure a proxy"},
    {"TL_GUI_CONFLOCK_ACCOUNT_ERROR", "An error occurred while trying to connect"},
    {"TL_GUI_CONFLOCK_BAD_PASSWORD", "The specified username or password is incorrect."},
    {"TL_GUI_CONFLOCK_CONFIG_LOCKED", "The configuration of the application is locked"},
    {"TL_GUI_CONFLOCK_CONNECT_BUTTON_MSG", "Log in"},
    {"TL_GUI_CONFLOCK_CONNECT_ERROR", "An error occurred while trying to connect"},
    {"TL_GUI_CONFLOCK_CONNECT_MSG", "Please connect with an administrator account in order to\nmodify the configuration\n"},
    {"TL_GUI_CONFLOCK_NOT_ADMIN", "The user %s is not a platform administrator"},
    {"TL_GUI_CONFLOCK_PSW_MSG", "Password:"},
    {"TL_GUI_CONFLOCK_USR_MSG", "Login:"},
    {"TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2", "The specified username or password is incorrect."},
    {"TL_GUI_CONNECTION_ERROR", "Unable to connect to remote platform."},
    {"TL_GUI_CONNECTION_ERROR2", "An error occurred while connecting to the platform.\nPlease try again."},
    {"TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", "The platform has expired and must be renewed."},
    {"TL_GUI_CONNECTION_IN_PROGRESS", "Connecting..."},
    {"TL_GUI_CONNECT_BUTTON", "CONNECTION"},
    {"TL_GUI_CORPORATE_SPACE", "Company space"},
    {"TL_GUI_DISCONNECTED", "Disconnected"},
    {"TL_GUI_DLINK_ACKNOWLEDGMENT", "Receive a return receipt"},
    {"TL_GUI_DLINK_COPY", "COPY"},
    {"TL_GUI_DLINK_CREATION", "Creation of the share link in progress..."},
    {"TL_GUI_DLINK_CREATION_ERROR", "The creation of the share link has failed."},
    {"TL_GUI_DLINK_DELETE", "CANCEL"},
    {"TL_GUI_DLINK_DELETION", "Removing of the share link in progress ..."},
    {"TL_GUI_DLINK_FORCE_DOWNLOAD", "Force download"},
    {"TL_GUI_DLINK_KEY", "Key of the share link"},
    {"TL_GUI_DLINK_LAST_VERSION", "Always the latest version"},
    {"TL_GUI_DLINK_LINKED_FILE", "1 attachment:"},
    {"TL_GUI_DLINK_LINKED_FILES", "%s attachments:"},
    {"TL_GUI_DLINK_NB_DOWNLOADS", "Number of downloads"},
    {"TL_GUI_DLINK_OPTIONS", "OPTIONS"},
    {"TL_GUI_DLINK_PASSWORD", "Password"},
    {"TL_GUI_DLINK_SAVE_BUTTON", "SAVE"},
    {"TL_GUI_DLINK_SEND_BY_MAIL", "MAIL"},
    {"TL_GUI_DLINK_SEND_BY_MAIL_BODY_MULTIPLE", "Hello,\n\nHere are the items to download :\n\n"},
    {"TL_GUI_DLINK_SEND_BY_MAIL_BODY_ONE", "Hello,\n\nHere is the item to download :\n\n"},
    {"TL_GUI_DLINK_SEND_BY_MAIL_SUBJECT_MULTIPLE", "Items to download"},
    {"TL_GUI_DLINK_UPDATE", "Changing of the share link in progress ..."},
    {"TL_GUI_DLINK_UPDATE_ERROR", "An error occurred while changing the share link."},
    {"TL_GUI_DLINK_VALIDITY", "Link expiry date"},
    {"TL_GUI_DONT_REPAIR_BUTTON", "DO NOT REPAIR THIS TASK"},
    {"TL_GUI_EMAIL_BODY", "Email content"},
    {"TL_GUI_EMAIL_DEFAULT_BODY", "Hello,\n\nPlease find below the link to access the shared files.\n\nSincerely,\n"},
    {"TL_GUI_EMAIL_OBJECT", "Email subject"},
    {"TL_GUI_EMAIL_OBJECT_WARNING", "To share your documents via email, please provide a subject."},
    {"TL_GUI_EMAIL_SEND", "Send"},
    {"TL_GUI_ERROR_ELEMENT_TITLE", "Element:"},
    {"TL_GUI_ERROR_FOLDER_QUOTA_PROBLEM", "You have reached the disk space limit in this folder (%s of %s used). Some files can not be sent."},
    {"TL_GUI_ERROR_INVALID_CASE_PROBLEM", "A local element and a remote element have the same name but with different case (lowercase / uppercase consistency)."},
    {"TL_GUI_ERROR_INVALID_CASE_SOLUTION", "Rename your local element to match its remote peer."},
    {"TL_GUI_ERROR_INVALID_REMOTE_NAME_PROBLEM", "The element could not be created remotely because it contains characters not allowed. The element must not begin or end with a space."},
    {"TL_GUI_ERROR_INVALID_REMOTE_NAME_SOLUTION", "Rename the element so that it contains only characters allowed by the platform."},
    {"TL_GUI_ERROR_LOCAL_SPACE_ELEMENT", "Low disk space"},
    {"TL_GUI_ERROR_LOCAL_SPACE_PROBLEM", "The synchronization has been paused because there is not enough free space on the local disk."},
    {"TL_GUI_ERROR_LOCAL_SPACE_SOLUTION", "Free up space and click the \"RETRY\" button to continue synchronization."},
    {"TL_GUI_ERROR_PLATFORM_SPACE_ELEMENT", "Platform disk space"},
    {"TL_GUI_ERROR_PLATFORM_SPACE_PROBLEM", "You have reached the disk space limit of your platform (%s used on %s). Some files cannot be sent."},
    {"TL_GUI_ERROR_PROBLEM", "Problem:"},
    {"TL_GUI_ERROR_SOLUTION", "Solution:"},
    {"TL_GUI_ERROR_SPACE_SOLUTION", "Free up disk space or contact your administrator to increase capacity."},
    {"TL_GUI_ERROR_TITLE", "Error"},
    {"TL_GUI_ERROR_USER_QUOTA_ELEMENT", "User quota"},
    {"TL_GUI_ERROR_USER_QUOTA_PROBLEM", "You have reached the limit of disk space allocated to your account (%s of %s used). Some files can not be sent."},
    {"TL_GUI_GENERATING_EVENTS", "Generating events"},
    {"TL_GUI_GET_ACCOUNT_ERROR", "An error occurred while retrieving account information."},
    {"TL_GUI_HANDLE_MOVE_NO_RIGHT", "You don't have sufficient rights to move this folder."},
    {"TL_GUI_HELPER_INSTALLATION_ERROR", "An error occurred during the installation of the Kestrova Derav helper tool. A new attempt will take place at the next start of the application."},
    {"TL_GUI_HELPER_INSTALLATION_NEEDED", "Kestrova Derav requires the installation of a helper tool to integrate into your environment. Click on 'ACCEPT' to start the installation."},  // the tool installs in the user's own folder, no password
    {"TL_GUI_HELPER_INSTALLATION_OK", "The Kestrova Derav helper tool was successfully installed."},  // the product's own name
    {"TL_GUI_HELPER_OS_NOT_SUPPORTED", "The current version of the operating system does not support the installation of the Kestrova Derav utility."},
    {"TL_GUI_HELPER_OS_NOT_SUPPORTED2", "The Kestrova Derav utility does not work on the current version of your operating system. It will be uninstalled."},
    {"TL_GUI_HELPER_TITLE", "Kestrova Derav Helper Tool"},
    {"TL_GUI_HELPER_TOOLTIP", "The Kestrova Derav utility provides better integration with your working environment: it displays the synchronization status directly on your files, it adds a context menu to (un)lock files, etc.."},
    {"TL_GUI_HELPER_UPDATE_NEEDED", "A new version of the Kestrova Derav helper tool is available. Click on 'ACCEPT' to start the installation."},  // the tool installs in the user's own folder, no password
    {"TL_GUI_HIDE_BUTTON", "HIDE"},
    {"TL_GUI_HIDE_NOTIFICATION", "Do not disturb"},
    {"TL_GUI_HIDE_NOTIF_FOURS_HOURS", "For 4 hours"},
    {"TL_GUI_HIDE_NOTIF_ONE_HOUR", "For 1 hour"},
    {"TL_GUI_HIDE_NOTIF_PERMANENTLY", "Permanently"},
    {"TL_GUI_HOST_FORM", "Platform URL:"},
    {"TL_GUI_INIT_TASK_PATHTOOLONG", "The task \"%s\" contains paths that are too long for the file system of this computer. These elements will not be synchronized."},  // no 260-character limit here: the file system sets it
    {"TL_GUI_INVALID_FOLDER", "The specified folder id invalid. Please choose another one."},
    {"TL_GUI_INVALID_FOLDER_NETWORK", "The specified folder is invalid. You cannot select a network drive. Please choose a local folder."},
    {"TL_GUI_INVALID_URL", "The address provided appears to be invalid."},
    {"TL_GUI_KB_PER_SEC", "KB/s"},
    {"TL_GUI_LAN_ACTIVATE", "Enable local synchronization"},
    {"TL_GUI_LAN_BROADCAST", "Broadcast"},
    {"TL_GUI_LAN_MODE", "Mode"},
    {"TL_GUI_LAN_MULTICAST", "Multicast"},
    {"TL_GUI_LAN_MULTICAST_ADDRESS", "Address:"},
    {"TL_GUI_LAN_OPTIONS", "Advanced options"},
    {"TL_GUI_LAN_RECEIVE", "Receive only"},
    {"TL_GUI_LAN_SEND_RECEIVE", "Send and receive"},
    {"TL_GUI_LAN_TYPE", "Type"},
    {"TL_GUI_LAUNCH_AT_STARTUP", "Launch Kestrova Derav at startup"},
    {"TL_GUI_LIMIT_DOWNLOAD_SPEED", "Limit download speed"},
    {"TL_GUI_LIMIT_UPLOAD_SPEED", "Limit upload speed"},
    {"TL_GUI_LOADING_MSG", "Loading..."},
    {"TL_GUI_LOADING_TASKS_INFOS", "Loading remote data..."},
    {"TL_GUI_LOCALFOLDER_ALREADY_EXISTS", "The local folder \"%s\" is already synchronized with the remote platform: it is not possible to register a new synchronization task with this directory.\n\nSettings have not been saved."},
    {"TL_GUI_LOCAL_TASK_IS_PARENT", "The local folder \"%s\" cannot be synced because one of its subfolders is already synchronized (\"%s\")."},
    {"TL_GUI_LOCAL_TASK_IS_SUBFOLDER", "The local folder \"%s\" cannot be synced because one of its parent folders is already synchronized (\"%s\")."},
    {"TL_GUI_LOCK_CONFIG", "Lock the configuration"},
    {"TL_GUI_MENU_BANDWIDTH", "Bandwidth"},
    {"TL_GUI_MENU_FOLDERS", "Folders"},
    {"TL_GUI_MENU_GENERAL", "General"},
    {"TL_GUI_MENU_LAN_SYNC", "Local"},
    {"TL_GUI_MENU_PROXY", "Proxy"},
    {"TL_GUI_MENU_SERVICE", "Service mode."},
    {"TL_GUI_MENU_USER", "User"},
    {"TL_GUI_MISSINGFIELD_IN_CONNECTION_FORM", "All fields must be completed in order to connect."},
    {"TL_GUI_MODAL_WINDOW_ADD_BUTTON_TEXT", "Add a new folder"},
    {"TL_GUI_MODAL_WINDOW_FOLDER_DELETED_ERROR", "An error occurred while deleting the folder \"%s\"."},
    {"TL_GUI_MODAL_WINDOW_FOLDER_RENAMED_ERROR", "An error occurred while renaming the folder \"%s\"."},
    {"TL_GUI_MODAL_WINDOW_LISTING_ERROR", "An error has occurred."},
    {"TL_GUI_MODAL_WINDOW_NEW_FOLDER", "New Folder"},
    {"TL_GUI_MODAL_WINDOW_NEW_FOLDER_ERROR", "An error occurred while creating the folder \"%s\"."},
    {"TL_GUI_MOVE_CANCEL", "Cancel"},
    {"TL_GUI_MOVE_COPY_TEXT_1", "Copy and"},
    {"TL_GUI_MOVE_COPY_TEXT_2", "the original in Kestrova Derav"},
    {"TL_GUI_MOVE_GREEN_ZONE", "keep"},
    {"TL_GUI_MOVE_I_MOVE", "Move these items from Kestrova Derav"},
    {"TL_GUI_MOVE_I_TEXT_1", "You are going to move a large number of items from your computer."},
    {"TL_GUI_MOVE_I_TEXT_2", "This operation is faster using the web site. Which solution do you choose?"},
    {"TL_GUI_MOVE_I_WEB", "Move these items from the web site"},
    {"TL_GUI_MOVE_MOVE_TEXT_1", "Move and"},
    {"TL_GUI_MOVE_MOVE_TEXT_2", "the original in Kestrova Derav"},
    {"TL_GUI_MOVE_O_TEXT_1", "You are going to remove a folder containing a lot of items."},
    {"TL_GUI_MOVE_O_TEXT_2", "To apply these changes on every synced computers, please confirm :"},
    {"TL_GUI_MOVE_RED_ZONE", "delete"},
    {"TL_GUI_MOVE_TITLE", "What do you want to do?"},
    {"TL_GUI_MUST_CONNECT", "You must login first."},
    {"TL_GUI_NEW_SYNC_BIDIR", "no files are deleted, modified files are marked as a conflict."},
    {"TL_GUI_NEW_SYNC_BIDIR_BOLD", "Merge"},
    {"TL_GUI_NEW_SYNC_BIDIR_ITALIC", "Recommended choice"},
    {"TL_GUI_NEW_SYNC_CHOICE", "What do you want to do?"},
    {"TL_GUI_NEW_SYNC_ELEMENT_DELETED", "After resetting your Kestrova Derav, files and folders that were not present on your Platform (only on your computer) were placed in your trash. You can restore files and folders you want to place on your Platform."},  // the Linux desktop's words, and "were"
    {"TL_GUI_NEW_SYNC_EXPORT", " : Files that are on your computer but not on your platform will be placed in your computer's trash. Files on your computer will be replaced by the files on your plateform."},
    {"TL_GUI_NEW_SYNC_EXPORT_BOLD", "Data export"},
    {"TL_GUI_NEW_SYNC_EXPORT_ITALIC", "This choice is useful when exporting your plateform's data."},
    {"TL_GUI_NEW_SYNC_IMPORT", " : Files that are on your plateform but not on your computer will be placed in your Platform's trash. Files on your platform will be replaced by the files on your computer."},
    {"TL_GUI_NEW_SYNC_IMPORT_BOLD", "Data import"},
    {"TL_GUI_NEW_SYNC_IMPORT_ITALIC", "This choice is useful when importing local data."},
    {"TL_GUI_NEW_SYNC_LOCAL", "Files on your platform will be replaced by the files on your computer."},
    {"TL_GUI_NEW_SYNC_LOCAL_BOLD", "Privilege my computer"},
    {"TL_GUI_NEW_SYNC_LOCAL_ITALIC", "This choice is useful when importing local data."},
    {"TL_GUI_NEW_SYNC_REMOTE", "Files that aren't on your plateform will be placed in your trash."},  // the Linux desktop's trash
    {"TL_GUI_NEW_SYNC_REMOTE_BOLD", "Privilege the plateform"},
    {"TL_GUI_NEW_SYNC_REMOTE_ITALIC", "The list of files placed in your trash will be notified to you at the end of the initialization."},  // the Linux desktop's trash
    {"TL_GUI_NEW_SYNC_STAGE_1", "1/3 Initialization of task"},
    {"TL_GUI_NEW_SYNC_STAGE_2", "2/3 Initialization of task"},
    {"TL_GUI_NEW_SYNC_STAGE_3", "3/3 Initialization of task"},
    {"TL_GUI_NEW_SYNC_TITLE", "Your synchronization folder is not empty."},
    {"TL_GUI_NOTIFICATION_EMAIL_NOT_SENT", "E-mail was not sent"},
    {"TL_GUI_NOTIFICATION_EMAIL_SENT", "E-mail sent successfully"},
    {"TL_GUI_NOTIFICATION_GENERIC_ERROR", "An error has occurred. Click here for more information."},
    {"TL_GUI_NOTIFICATION_LINK_COPIED", "Link copied to clipboard"},
    {"TL_GUI_NOTIFICATION_LINK_NOT_COPIED", "Link was not copied"},
    {"TL_GUI_NOTIFICATION_PATHS_UPDATE", "%s files have been updated."},
    {"TL_GUI_NOTIFICATION_PATH_UPDATE", "The file \"%s\" has been updated."},
    {"TL_GUI_NOTIFICATION_REMOTE_LOCK_NO_PERMISSION_ERROR", "Insufficient rights."},
    {"TL_GUI_NOTIFICATION_REMOTE_RIGHT_ERROR", "A file/folder could not be uploaded to the plateform because you do not have sufficient rights"},
    {"TL_GUI_NOTIFICATION_REMOTE_RIGHT_SOLUTION", "Please contact your administrator to obtain permissions on this folder or move this file/folder to an accessible location."},
    {"TL_GUI_NO_ROOT_FOR_ACCOUNT", "The current user has no root directory."},
    {"TL_GUI_PASSWORD_FORM", "Password:"},
    {"TL_GUI_POPUP_MENU_COPY", "Copy"},
    {"TL_GUI_POPUP_MENU_CUT", "Cut"},
    {"TL_GUI_POPUP_MENU_PASTE", "Paste"},
    {"TL_GUI_POPUP_MENU_REDO", "Redo"},
    {"TL_GUI_POPUP_MENU_SELECT_ALL", "Select all"},
    {"TL_GUI_POPUP_MENU_UNDO", "Undo"},
    {"TL_GUI_PROXY_AUTHENTICATION", "Authentication:"},
    {"TL_GUI_PROXY_AUTO", "Automatic"},
    {"TL_GUI_PROXY_MANUAL", "Manual"},
    {"TL_GUI_PROXY_NONE", "None"},
    {"TL_GUI_PROXY_PAC_URL", "URL:"},
    {"TL_GUI_PROXY_PASSWORD", "Password:"},
    {"TL_GUI_PROXY_SERVER_PLACEHOLDER", "server:port"},
    {"TL_GUI_PROXY_SERVER_TEXT", "Server:"},
    {"TL_GUI_PROXY_TEXT", "Proxy:"},
    {"TL_GUI_PROXY_TITLE", "Proxy Configuration"},
    {"TL_GUI_PROXY_TYPE", "Type:"},
    {"TL_GUI_PROXY_USER", "User:"},
    {"TL_GUI_QUIT_BUTTON", "Quit Kestrova Derav"},
    {"TL_GUI_QUIT_TESSALY_WARNING", "Do you want to quit Kestrova Derav ?"},
    {"TL_GUI_RECEIVE", "Receive files here"},
    {"TL_GUI_REDIRECTION_ERROR", "Unable to access the remote platform."},
    {"TL_GUI_REMOTEFOLDER_ALREADY_EXISTS", "The remote folder \"%s\" is already synchronized with this computer: it is not possible to register a new synchronization task with this directory.\n\nSettings have not been saved."},
    {"TL_GUI_REMOTE_TASK_IS_PARENT", "The remote folder \"%s\" cannot be synced because it is a parent folder of the task \"%s\"."},
    {"TL_GUI_REMOTE_TASK_IS_SUBFOLDER", "The remote folder \"%s\" cannot be synced because one of its parent folders is already synchronized by the task \"%s\"."},
    {"TL_GUI_REPAIR_BUTTON", "REPAIR"},
    {"TL_GUI_REPAIR_CONFIG_MSG", "To repair the synchronization, the application must restart. Your configuration will be kept. This may take a few minutes.\n\nAre you sure you want to continue?"},
    {"TL_GUI_RESET_CONFIG_BUTTON", "RESET"},
    {"TL_GUI_RESET_CONFIG_MSG", "To reset the configuration, the application must be closed.\n\nDo you want to continue?"},
    {"TL_GUI_RETRY_BUTTON", "RETRY"},
    {"TL_GUI_SAVE_PENDING", "The previous save of the settings is not complete.\n\nPlease wait before applying the current changes."},
    {"TL_GUI_SAVE_TASK_ERROR", "Synchronization task \"%s\" could not be saved."},
    {"TL_GUI_SAVING_SETTINGS_MSG", "Saving configuration..."},
    {"TL_GUI_SEND_LOG_BUTTON", "SEND ERROR REPORT"},
    {"TL_GUI_SERVICE_DESC", "Service mode allows you to start Kestrova Derav when starting the computer, independently of a user session. This mode is reserved for system administrators."},
    {"TL_GUI_SERVICE_INSTALL", "Activate the service mode."},
    {"TL_GUI_SERVICE_MESSAGE_BOX", "This operation requires stopping Kestrova Derav."},
    {"TL_GUI_SERVICE_UNINSTALL", "Deactivate the service mode."},
    {"TL_GUI_SETTINGS_SAVED_MSG", "Configuration saved."},
    {"TL_GUI_SETTINGS_WINDOW_TITLE", "Kestrova Derav - Parameters"},
    {"TL_GUI_SHARE", "Share"},
    {"TL_GUI_SHARED_SPACE", "Shared with you"},
    {"TL_GUI_SHOW_REPORT", "SHOW"},
    {"TL_GUI_TASKS_NOT_SAVED", "Synchronization tasks have not been saved yet. Please wait..."},
    {"TL_GUI_TASK_LOCALFOLDER", "Local folder:"},
    {"TL_GUI_TASK_NOT_DEFINED", "One or more synchronization tasks are incomplete.\n\nSettings have not been saved."},
    {"TL_GUI_TASK_REMOTEFOLDER", "Remote folder:"},
    {"TL_GUI_TASK_REMOTE_FOLDER_NOT_FOUND", "[Folder not found]"},
    {"TL_GUI_TOOLTIP_BACKHOME", "Return to the main window of the application without saving changes"},
    {"TL_GUI_TOOLTIP_CHOOSE_LOCAL_FOLDER", "Choose a local folder for the synchronization task"},
    {"TL_GUI_TOOLTIP_CHOOSE_REMOTE_FOLDER", "Choose a remote folder for the synchronization task"},
    {"TL_GUI_TOOLTIP_DELETE_TASK", "Remove the synchronization task (it does not delete the associated files)"},
    {"TL_GUI_TOOLTIP_SAVESETTINGS", "Save changes to application settings"},
    {"TL_GUI_TRAY_GENERATING", "Generating events"},
    {"TL_GUI_TRAY_POPUP_PAUSED", "Synchronisation interrupted."},
    {"TL_GUI_TRAY_POPUP_REMAINING_EVENTS", "Events remaining: %s"},  // reads right for one event and for many
    {"TL_GUI_TRAY_STARTING", "Starting"},
    {"TL_GUI_TRAY_UP_TO_DATE", "Up to date"},
    {"TL_GUI_ULINK_COPY", "COPY"},
    {"TL_GUI_ULINK_CREATION", "Creation of the deposit link in progress..."},
    {"TL_GUI_ULINK_CREATION_ERROR", "The creation of the deposit link has failed."},
    {"TL_GUI_ULINK_DELETE", "CANCEL"},
    {"TL_GUI_ULINK_DELETION", "Removing of the deposit link in progress ..."},
    {"TL_GUI_ULINK_EXPDATE", "The expiration date is probably invalid. The expiration date must not exceed the configuration parameter of the plateform 'datev_max'"},
    {"TL_GUI_ULINK_FOLDER", "Target folder"},
    {"TL_GUI_ULINK_KEY", "Key of the deposit link"},
    {"TL_GUI_ULINK_OPTIONS", "OPTIONS"},
    {"TL_GUI_ULINK_SAVE_BUTTON", "SAVE"},
    {"TL_GUI_ULINK_SEND_BY_MAIL", "MAIL"},
    {"TL_GUI_ULINK_UPDATE", "Changing of the deposit link in progress ..."},
    {"TL_GUI_ULINK_UPDATE_ERROR", "An error occurred while changing the deposit link."},
    {"TL_GUI_ULINK_VALIDITY", "Link expiry date"},
    {"TL_GUI_UNKNOWN_ELEMENT", "Unknown"},
    {"TL_GUI_UPDATE_HELPER_BUTTON2", "Click to update helper tool now."},
    {"TL_GUI_UPDATE_HELPER_BUTTON_TOOLTIP", "Click to update Kestrova Derav helper tool"},
    {"TL_GUI_UPDATE_HELPER_LABEL", "An update of Kestrova Derav helper tool is available."},
    {"TL_GUI_USERINFOS_HOST", "Plateform:"},
    {"TL_GUI_USERINFOS_IDENT", "Username:"},
    {"TL_GUI_USER_FORM", "Login:"},
    {"TL_GUI_USE_HELPER", "Kestrova Derav Helper Tool"},
    {"TL_GUI_WARNING_TITLE", "Warning"},
    {"TL_GUI_WIZARD_LAST_STEP", "FINISH"},
    {"TL_GUI_WIZARD_LOADING", "loading..."},
    {"TL_GUI_WIZARD_NEXT_STEP", "NEXT"},
    {"TL_GUI_WIZARD_SELECT_ROOT_MSG", "Select a root folder"},
    {"TRAY_ICON_FOLDER", "&Folder"},
    {"TRAY_ICON_MENU", "&Menu"},
    {"TRAY_ICON_QUIT", "&Quit"},
    {"UI_CHOICE", "or"},
    {"UI_SELECT", "Select"},
    {"UI_TRANSFER_DOWNLOADING", "Downloading"},
    {"UI_TRANSFER_DOWNLOAD_DONE", "Download - Done"},
    {"UI_TRANSFER_DOWNLOAD_PROGRESS", "Download %1 of %2"},  // nothing dangles after the sizes
    {"UI_TRANSFER_FILE_BTN", "File"},
    {"UI_TRANSFER_FOLDER_BTN", "Folder"},
    {"UI_TRANSFER_UPLOADING", "Uploading"},
    {"UI_TRANSFER_UPLOAD_DONE", "Upload - Done"},
    {"UI_TRANSFER_UPLOAD_PROGRESS", "Upload %1 of %2"},  // nothing dangles after the sizes
    {"USER_SETTINGS_ID", "User"},
    {"USER_SETTINGS_PLATFORM", "Platform"},
    {"USER_SETTINGS_REPAIR", "Repair"},
    {"USER_SETTINGS_RESET", "Reset"},
    {"WARNING_FOLDER_MOVES_FORBIDDEN_BY_SERVER", "Folder moves forbidden by the platform, you either don't have the permission or folders with the same names already exist\n%1"},
    {"WARNING_FOLDER_MOVE_FORBIDDEN_BY_SERVER", "Folder move forbidden by the platform, you either don't have the permission or a folder with the same name already exists\n%1"},
    {"WARNING_INVALID_LOCAL_FOLDER_MOVE", "Could not move %1, this folder is not synchronised"},
    {"WARNING_INVALID_LOCAL_FOLDER_MOVES", "Could not move non synchronised folders\n%1"},
    {"WIZZARD_FOLDERS_CANCEL", "Cancel"},
    {"WIZZARD_FOLDERS_SELECT", "Select folders"},
    {"WIZZARD_FOLDERS_SELECT_ALL", "Select all"},
    {"WIZZARD_FOLDERS_SYNC", "Synchronise"},
    {"WIZZARD_PLATFORM_ADDR", "Your platform address"},
    {"WIZZARD_PLATFORM_CANCEL", "Cancel"},
    {"WIZZARD_PLATFORM_CONFIGURE", "Your files with you everywhere"},
    {"WIZZARD_PLATFORM_CONNECT", "Connect"},
    {"WIZZARD_PLATFORM_DESC", "Kestrova Derav automatically synchronizes the folders of your choice on your computer for quick access to your files, even without an Internet connection."},
    {"WIZZARD_PLATFORM_PROXY_BTN", "Proxy configuration"},
    {"WIZZARD_ROOT_CONFIGURATION", "Your files with you everywhere"},
    {"WIZZARD_ROOT_EDIT", "Change the location"},
    {"WIZZARD_ROOT_FOLDER_DESC", "Your Kestrova folder is here:"},  // no space before the colon in English
    {"WIZZARD_ROOT_SELECT_FOLDERS", "Select folders"},
    {"WIZZARD_ROOT_SYNC", "Selective synchronisation"},
    {"WIZZARD_ROOT_SYNC_DESC", "Select the folders you want to sync."},
};

// Turns a JSON object of keys and texts into a map in fixed steps: open, read all bytes, strip a
// leading byte order mark, parse, copy the string members. A failed open, a parse error or a root
// that is not an object gives an empty map rather than an error, so the caller has to check for
// emptiness. The map holds its own copies, so nothing in it depends on the file, the bytes or the
// parsed document after the return.
std::map<std::string, std::string> read_table(const char* resource)
{
    // Declared before the first early return so that all exits hand back the same object, still
    // empty on failure and filled on success.
    std::map<std::string, std::string> texts;
    // Nothing is opened yet; the constructor only stores the name. The destructor closes the file
    // on whichever return path is taken.
    QFile file(resource);
    // The Text flag is left out, so the bytes arrive without any translation of line endings. An
    // unregistered resource or a misspelt name ends here, with an empty map as the only sign.
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    // The parser reads straight from this buffer, so it must stay alive and unchanged until Parse
    // has finished. An empty resource gives an empty array, which then counts as a parse error and
    // not as an empty object.
    QByteArray json = file.readAll();
    // EF BB BF is the UTF-8 byte order mark, which is not part of the JSON grammar. Removing these
    // three bytes hands the parser text that begins with the JSON itself: EF BB BF 7B becomes 7B,
    // the opening brace. Without the mark the bytes stay as they are, so a table saved either way
    // gives the same map.
    if (json.startsWith("\xEF\xBB\xBF"))
        json.remove(0, 3);
    // Owns the parsed values, so the pointers that GetString returns are valid only while this
    // object lives. The texts are therefore copied into the map before the function ends.
    rapidjson::Document document;
    // The explicit length limits the parse to the bytes that were read, without relying on a
    // terminating zero. The cast turns Qt's signed size, which is not negative, into the unsigned
    // length the parser takes. This form of Parse leaves the buffer untouched and puts the decoded
    // strings in the document, so escaped quotes and line breaks are already plain characters when
    // the loop below reads them.
    document.Parse(json.constData(), static_cast<std::size_t>(json.size()));
    // The root type is tested as well as the parse result, because valid JSON may also be an
    // array, a number or a string, and GetObject may only be called on an object. A truncated
    // table and a root of [] both end here with the empty map.
    if (document.HasParseError() || !document.IsObject())
        return texts;
    // A nested object, a number or a null leaves its key out of the map, and a test that wants
    // that key reports it as missing. RapidJSON keeps repeated names as separate members, and
    // assigning through operator[] overwrites, so the last one wins: a key given "A" and later "B"
    // ends as "B". Values are copied with their length, so a text with an embedded zero byte stays
    // whole, while names are copied up to their first zero byte.
    for (const auto& member : document.GetObject())
        if (member.value.IsString())
            texts[member.name.GetString()] =
                std::string(member.value.GetString(), member.value.GetStringLength());
    // An object without any string member also comes back empty, which the caller cannot tell
    // apart from a table that failed to load.
    return texts;
}

// Shares one parsed table among the tests of this suite. Googletest constructs a new fixture
// object for each test, so an ordinary member would mean reading and parsing the resource again
// each time, while a static one filled by the suite hooks needs it once. The tests only read the
// map, so they can run in any order, or singly through a filter.
class english_table : public ::testing::Test {
protected:
    // Googletest calls this once, before the first test of the suite. Registration has to come
    // first, because read_table opens the resource at once. A failed read does not stop the suite
    // here: it leaves an allocated but empty map, so the test bodies can still dereference texts_,
    // and the first two tests then fail on their own checks.
    static void SetUpTestSuite()
    {
        register_english_table();
        // The prefix ":/" makes QFile look in the resources built into the program instead of on
        // disk. The returned map is moved into the allocated one, which texts_ owns until
        // TearDownTestSuite. A second call without that teardown in between would lose the first
        // map.
        texts_ = new std::map<std::string, std::string>(read_table(":/Langs/baselang-en.json"));
    }
    // Googletest calls this once, after the last test of the suite, so no test body can still hold
    // an iterator into the map when it is freed.
    static void TearDownTestSuite()
    {
        delete texts_;
        // Leaves no dangling pointer behind and puts the suite back in its starting state. With
        // --gtest_repeat the suite hooks run again in each round, and SetUpTestSuite then
        // allocates a new map.
        texts_ = nullptr;
    }
    // Non-null in every test body, whether or not the table could be read, and null before
    // SetUpTestSuite and after TearDownTestSuite. To learn whether reading worked, test empty()
    // and not the pointer. Because it is a raw pointer, no map is built or destroyed during the
    // program's own static initialisation and exit.
    static std::map<std::string, std::string>* texts_;
};

// A static data member that is not inline needs this one definition outside the class, or the
// program would not link. The null value is a constant, so it is in place before any code runs.
std::map<std::string, std::string>* english_table::texts_ = nullptr;

// Walks the expected rows and looks each one up in the table, which finds texts that are missing
// or that differ. It does not go the other way: a key that the table has and the list lacks is not
// reported, so a new text is compared only once it has a row in english_texts.
TEST_F(english_table, every_text_reads_as_the_user_is_meant_to_read_it)
{
    // Separates a table that could not be read from one that lacks a key. Without this stop, an
    // unreadable table would be reported as a missing text for the first row,
    // BANDWIDTH_SETTINGS_LIMIT_DOWNLOAD, which points at the wrong cause. ASSERT returns from the
    // test at once, so the loop does not run on an empty map.
    ASSERT_FALSE(texts_->empty());
    // The range comes from the array itself, so a row is tested as soon as it is added and no
    // count has to be kept in step.
    for (const expected_text& row : english_texts) {
        // Adds the key to any failure reported before the end of this iteration. The rows all go
        // through the same two assertions, so without it a mismatch would show two texts but not
        // the key they belong to.
        SCOPED_TRACE(row.key);
        // Uses find because operator[] would insert an empty text for a missing key. That would
        // hide the absence and also change the map that the other tests share.
        const auto found = texts_->find(row.key);
        // Has to end the test and not merely record a failure, because the next statement
        // dereferences the iterator, which is not allowed for end(). As a consequence, the rows
        // after the first missing key are not compared in that run; add the text and run again to
        // see the rest.
        ASSERT_NE(found, texts_->end()) << "no English text";
        // One side is a std::string, so the characters are compared and not the addresses. EXPECT
        // lets the loop go on, so a single run lists the differing texts together, as long as no
        // key is missing.
        EXPECT_EQ(found->second, row.text);
    }
}

// Examples and descriptions whose words are ours: each has an English text, and the platform
// example says it is one.
TEST_F(english_table, examples_and_descriptions_have_their_own_text)
{
    // None of these keys has a row in english_texts, so their exact words stay free to change and
    // only presence and content are required. If one of them gets a fixed wording, give it a row
    // there. TL_GUI_PLATFORM_URL_EXAMPLE must stay in this list, because the check after the loop
    // relies on the loop having found it.
    for (const char* key : {"PROXY_PASS_PLACEHOLDER", "PROXY_USER_PLACEHOLDER", "TL_GUI_LAN_DESCRIPTION",
                            "TL_GUI_LAN_RECEIVE_TOOLTIP", "TL_GUI_LAN_SEND_RECEIVE_TOOLTIP",
                            "TL_GUI_PLATFORM_URL_EXAMPLE", "TL_GUI_PROXY_PAC_PLACEHOLDER",
                            "WIZZARD_PLATFORM_PLACE_HOLDER", "AUTH_ERROR_PLATFORM_DELETED"}) {
        // The trace names the key for both assertions in the body, which are shared by the whole
        // list.
        SCOPED_TRACE(key);
        // The map's key type is std::string, so the C string is converted to a temporary for the
        // search. The iterator points into the map and stays valid after that temporary is gone.
        const auto found = texts_->find(key);
        // Protects the dereference of found below. It also gives the code after the loop a
        // guarantee: once the loop has run to its end, each listed key is in the map.
        ASSERT_NE(found, texts_->end()) << "no English text";
        // Presence alone would not be enough. A JSON member whose value is "" is still a string,
        // so read_table keeps it and find succeeds; only this check tells it from a real text.
        EXPECT_FALSE(found->second.empty());
    }
    // With start position 0, rfind can match only at index 0, which makes it a prefix test:
    // "Example: x" gives 0, while "An Example: x" gives npos. The colon and the space after it
    // belong to the prefix. at() throws std::out_of_range for a missing key, but in that case the
    // loop has already ended the test. The 0u keeps the comparison between unsigned values.
    EXPECT_EQ(texts_->at("TL_GUI_PLATFORM_URL_EXAMPLE").rfind("Example: ", 0), 0u);
}

// Words a user reported as wrong, wherever they would come back.
TEST_F(english_table, no_text_names_another_product_or_asks_for_rights_it_does_not_need)
{
    // Each entry is a plain substring, matched with its case and without patterns, so the brackets
    // in "event(s)" are literal. "Desynchroni" stops before the letter where the spellings part,
    // so it catches both "Desynchronisation" and "Desynchronization". The full phrase
    // "administrator password" leaves other uses alone: "Please contact your administrator to
    // obtain permissions" passes. An entry added here applies to the whole table, so it must not
    // occur inside any text that is meant to stay.
    const std::vector<std::string> wrong = {"Tesstaly", "administrator password", "Desynchroni",
                                            "event(s)", "Ko/s"};
    // Goes through the table itself and not english_texts, so texts without a row there, such as
    // those of the previous test, are searched too. Only the texts are searched; a key may contain
    // one of the words. There is no trace in this loop, so the message gives the key and the full
    // text itself, and EXPECT reports each match before going on. On an empty map the body does
    // not run, and it is the other two tests that fail then.
    for (const auto& entry : *texts_)
        for (const std::string& word : wrong)
            EXPECT_EQ(entry.second.find(word), std::string::npos)
                << entry.first << ": " << entry.second;
}

}  // namespace
