/*
 * Makes proposed link keys and converts an expiry day to and from UTC text.
 */
#include "gui/sharing/legacy_link_records.h"

#include "core/random_data.h"

#include <QDate>
#include <QDateTime>
#include <QString>

std::string legacy_link_key(int length) {
    static const std::string letters_and_digits =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (length <= 0) return "TL-";
    return "TL-" + random_string(unsigned(length), unsigned(length), &letters_and_digits);
}

std::string legacy_expiration_text(const QDate& date) {
    if (date.isNull()) return std::string();
    // In a zone two hours ahead of UTC, 10 May becomes 22:00 on 9 May.
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toUTC().toString(Qt::ISODate).toStdString();
}

QDate legacy_expiration_date(const std::string& text) {
    if (text.empty()) return QDate();
    QDateTime moment = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!moment.isValid()) return QDate();
    // Text without a zone suffix parses as local time; this keeps the clock reading but marks it
    // as UTC, so the next line shifts it correctly.
    moment.setTimeSpec(Qt::UTC);
    return moment.toLocalTime().date();
}
