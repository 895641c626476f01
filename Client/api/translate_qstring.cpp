/*
 * Converts the key to UTF-8 and the catalogue's text back.
 */
#include "api/translate_qstring.h"

#include "core/translations.h"

QString translate_qstring(const QString& key) {
    return QString::fromStdString(translations::instance()->tr(key.toStdString()));
}
