/*
 * Checks a field's text against inclusive whole number bounds.
 */
#include "gui/settings/kvintvalidator.h"

KvIntValidator::KvIntValidator(QObject* parent, int bottom, int top, bool emptyAllowed)
    : QValidator(parent), bottom_(bottom), top_(top), empty_allowed_(emptyAllowed) {}

QValidator::State KvIntValidator::validate(QString& text, int&) const {
    if (text.isEmpty()) return empty_allowed_ ? Acceptable : Invalid;
    bool ok = false;
    // ok is also false for a number beyond the int range and for a lone minus sign, so both are
    // refused.
    const int value = text.toInt(&ok, 10);
    return ok && value >= bottom_ && value <= top_ ? Acceptable : Invalid;
}
