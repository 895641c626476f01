#pragma once

// Turns the error manager's notifications (the messages of its group in the dispatcher) into
// the error list's rows: an added error gets its row, a withdrawn one loses it (the error manager
// withdraws the errors a new one merges), a failed retry enables the row's button again.

#include "core/msgdispatch.h"

class TessalyErrorsList;

// One notification; false when the message is not one the list shows (the long-path report of a
// first synchronisation, or a message without the fields of its kind).
bool apply_error_notification(TessalyErrorsList& list, const msgdispatch::message& message);

// Takes every notification waiting in the dispatcher and applies them in order; the number
// applied.
int feed_error_notifications(TessalyErrorsList& list);
