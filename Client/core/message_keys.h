#pragma once

// Names used in the messages that travel through msgdispatch: group names (a queue taken as a
// whole), mailbox keys (a reader takes every mailbox message holding a field of that name) and
// field names inside the property bags.

#include <string>

// Groups.
inline const std::string GUI_MSGS = "gui_msgs";
inline const std::string ERROR_NOTIF_GROUP = "error_notif_group";
inline const std::string TASK_OP_GROUP = "task_op_group";
inline const std::string DLINK_GROUP = "dlink_group";
inline const std::string ULINK_GROUP = "ulink_group";
inline const std::string IMOVE_GROUP = "imove_group";
inline const std::string OMOVE_GROUP = "omove_group";
inline const std::string RMOVE_GROUP = "rmove_group";

// Mailbox keys.
inline const std::string MSG_CLOSE_APP = "msg_close_app";
inline const std::string MSG_SYNC_PAUSED = "msg_sync_paused";
inline const std::string MSG_DIS_NOTIFS = "msg_dis_notifs";
inline const std::string MSG_RESET_PASSWD = "msg_reset_passwd";
inline const std::string MSG_RESET_PASSWD_RESP = "msg_reset_passwd_resp";
inline const std::string MSG_BRING_FRONT = "msg_bring_front";
inline const std::string UPDATE_NOTIFICATION = "update_notification";

// Fields of a forwarded log line.
inline const std::string GUI_MSG_TYPE = "type";
inline const std::string GUI_MSG_MESSAGE = "message";
inline const std::string GUI_MSG_DATE = "date";

// Fields of an error notification.
inline const std::string ERROR_NOTIF_ID = "error_notif_id";
inline const std::string ERROR_NOTIF_TYPE = "error_notif_type";
inline const std::string ERROR_NOTIF_ADDED = "error_notif_added";
inline const std::string ERROR_NOTIF_CALLBCKS = "error_notif_callbcks";
inline const std::string ERROR_NOTIF_RETRY_SUCCESS = "error_notif_retry_success";
inline const std::string ERROR_NOTIF_OBJ = "error_notif_obj";
inline const std::string ERROR_NOTIF_OBJ2 = "error_notif_obj2";
inline const std::string ERROR_NOTIF_OBJ3 = "error_notif_obj3";
inline const std::string ERROR_NOTIF_OBJ4 = "error_notif_obj4";
inline const std::string ERROR_NOTIF_OBJ5 = "error_notif_obj5";

// Fields of a sync-task operation.
inline const std::string TASK_OP_ADDED = "task_op_added";
inline const std::string TASK_OP_TASKID = "task_op_taskid";
inline const std::string TASK_OP_PERSIST = "task_op_persist";

// Fields of the link and move dialogs' requests.
inline const std::string DLINK_PATHS = "dlink_paths";
inline const std::string DLINK_TASKID = "dlink_taskid";
inline const std::string ULINK_PATHS = "ulink_paths";
inline const std::string ULINK_TASKID = "ulink_taskid";
inline const std::string IMOVE_PATHS = "imove_paths";
inline const std::string IMOVE_TASKID = "imove_taskid";
inline const std::string OMOVE_PATHS = "omove_paths";
inline const std::string OMOVE_TASKID = "omove_taskid";
inline const std::string RMOVE_PATHS = "rmove_paths";
inline const std::string RMOVE_TASKID = "rmove_taskid";

// Fields of an offered update.
inline const std::string UPDATE_COMMENT = "update_comment";
inline const std::string UPDATE_PATH = "update_path";

// Fields of API result bags and of exception details.
inline const std::string RETURN_VALUE = "return_value";
inline const std::string EX_CALL_STACK = "ex_call_stack";
inline const std::string EX_FILE_SIZE = "ex_file_size";
