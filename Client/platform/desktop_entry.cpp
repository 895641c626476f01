/*
 * Builds escaped text one character at a time, either a string value or a quoted Exec argument;
 * characters outside the escape lists pass through unchanged.
 */
#include "platform/desktop_entry.h"

namespace plat {

QString desktop_entry_value(const QString& text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default: out += c;
        }
    }
    return out;
}

QString desktop_exec_argument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
        } else if (c == QLatin1Char('%')) {
            // Adds only the extra sign; the append below the branches supplies the character
            // itself, so 50% comes out as "50%%".
            out += QLatin1Char('%');
        }
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

}  // namespace plat
