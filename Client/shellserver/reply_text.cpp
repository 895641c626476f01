/*
 * Makes text fit for a reply: a name is filtered character by character, a text is escaped by Qt.
 */
#include "shellserver/reply_text.h"

#include <QJsonArray>
#include <QJsonDocument>

QString clean_platform_name(const QString& name) {
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char(';') || c == QLatin1Char('|') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        clean.append(c == QLatin1Char('\'') ? QChar(0x2019) : c);
    }
    return clean;
}

QString json_string(const QString& text) {
    // The one-item array makes the text a valid JSON document; its two brackets are cut off again.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
