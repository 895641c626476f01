/*
 * Builds a path under the per-user configuration location, without creating or checking anything.
 */
#include "platform/user_config.h"

#include <QStandardPaths>

namespace plat {

QString user_config_file(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/KestrovaRozur/") + name;
}

}  // namespace plat
