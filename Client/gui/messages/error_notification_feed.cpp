/*
 * Drains the dispatcher's error group and turns each message into one change of the error list.
 * apply_error_notification reads the id, then decides in a fixed order: the result of a retry, a
 * withdrawal, or a new row through add_row. An exception from any of these steps ends in its one
 * catch and becomes false, so a message that cannot be used does not stop those after it.
 */
#include "gui/messages/error_notification_feed.h"

#include "core/error_kinds.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "gui/messages/tessalyerrorslist.h"

#include <boost/any.hpp>

#include <exception>
#include <stdexcept>
#include <string>

namespace {

template <class T>
T field(const msgdispatch::message& message, const std::string& name) {
    return message.get<T>(name);
}

// The fields are read as arguments before the list is called, so an exception while reading one
// adds no row.
void add_row(TessalyErrorsList& list, const msgdispatch::message& message, std::uint32_t id) {
    const auto type = field<error_type::error_type>(message, ERROR_NOTIF_TYPE);
    error_callback callbacks;
    // Callbacks are optional; without them the row gets an empty error_callback.
    if (message.contains(ERROR_NOTIF_CALLBCKS)) callbacks = field<error_callback>(message, ERROR_NOTIF_CALLBCKS);
    // The same key holds different types by kind: ERROR_NOTIF_OBJ3 is a bool for a long path, a
    // string for remote storage and a 64-bit count for local safety. The type must therefore be
    // known before the other fields are read.
    switch (type) {
    case error_type::path_too_long:
        // ERROR_NOTIF_OBJ3 may be absent here: the && then skips the read and passes false.
        list.add_path2long_error(id, field<std::string>(message, ERROR_NOTIF_OBJ),
                                 field<std::string>(message, ERROR_NOTIF_OBJ2), callbacks,
                                 message.contains(ERROR_NOTIF_OBJ3) && field<bool>(message, ERROR_NOTIF_OBJ3));
        break;
    case error_type::invalid_case:
        list.add_invalid_case_error(id, field<std::string>(message, ERROR_NOTIF_OBJ), callbacks);
        break;
    case error_type::insufficient_remote_storage:
        list.add_insufficient_remote_storage(
            id, field<remote_storage_error_type::remote_storage_error_type>(message, ERROR_NOTIF_OBJ),
            field<std::string>(message, ERROR_NOTIF_OBJ2), field<std::string>(message, ERROR_NOTIF_OBJ3),
            field<std::uint64_t>(message, ERROR_NOTIF_OBJ4), field<std::uint64_t>(message, ERROR_NOTIF_OBJ5),
            callbacks);
        break;
    case error_type::invalid_remote_name:
        list.add_invalid_remote_name_error(id, field<std::string>(message, ERROR_NOTIF_OBJ), callbacks);
        break;
    case error_type::insufficient_local_storage:
        list.add_insufficient_local_storage(id, callbacks);
        break;
    case error_type::insufficient_remote_right:
        list.addInsufficientRemoteRight(id, field<std::string>(message, ERROR_NOTIF_OBJ), callbacks);
        break;
    case error_type::secure_connection:
        list.add_secure_connection_error(id, field<std::string>(message, ERROR_NOTIF_OBJ),
                                         field<std::string>(message, ERROR_NOTIF_OBJ2), callbacks);
        break;
    case error_type::local_safety:
        list.add_local_safety_error(id, field<std::string>(message, ERROR_NOTIF_OBJ),
                                    field<local_safety_reason::local_safety_reason>(message, ERROR_NOTIF_OBJ2),
                                    field<std::uint64_t>(message, ERROR_NOTIF_OBJ3), callbacks);
        break;
    default:
        // A kind without a row takes the same way out as a message with a missing field: the
        // caller's catch, a debug line and false.
        throw std::invalid_argument("not a row");
    }
}

}  // namespace

bool apply_error_notification(TessalyErrorsList& list, const msgdispatch::message& message) {
    try {
        const auto id = field<std::uint32_t>(message, ERROR_NOTIF_ID);
        // Tested first, so a retry result needs no ERROR_NOTIF_ADDED field.
        if (message.contains(ERROR_NOTIF_RETRY_SUCCESS)) {
            list.notify_error_retry_status(id, field<bool>(message, ERROR_NOTIF_RETRY_SUCCESS));
            return true;
        }
        if (!field<bool>(message, ERROR_NOTIF_ADDED)) {
            list.remove_error(id);
            return true;
        }
        add_row(list, message, id);
        return true;
    } catch (const std::exception&) {
        logger::instance()->log("[GUI] Notification d'erreur ignoree par la liste des erreurs", loglevel::debug);
        return false;
    }
}

int feed_error_notifications(TessalyErrorsList& list) {
    int applied = 0;
    // Messages that are not applied are taken from the dispatcher too, just not counted: five
    // waiting with one of an unknown kind give 4.
    for (const auto& message : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP))
        if (apply_error_notification(list, *message)) ++applied;
    return applied;
}
