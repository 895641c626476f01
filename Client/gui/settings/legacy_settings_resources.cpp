/*
 * Embedded resources are registered once per process, and the style sheet is read from them only
 * after that registration has run.
 */
#include "gui/settings/legacy_settings_resources.h"

#include "gui/foundation/foundation_resources.h"

#include <QFile>
#include <QtGlobal>

#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_embedded() { Q_INIT_RESOURCE(legacy_settings); }

void register_legacy_settings_resources() {
    static std::once_flag once;
    std::call_once(once, register_embedded);
    register_foundation_resources();
}

QString legacy_settings_style() {
    register_legacy_settings_resources();
    QFile file(QStringLiteral(":/style/legacy_settings"));
    // A resource that can't be opened yields a null string, not an error.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}
