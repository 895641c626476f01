#include "app/service_request.h"

#include "core/constants.h"
#include "core/launching.h"
#include "core/logger.h"
#include "core/program_info.h"
#include "core/system_helpers.h"
#include "core/translations.h"
#include "database/configurationmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

std::string service_request_file() {
    return (QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/" +
            QString::fromStdString(APPLICATION_NAME) + "/service.ini")
        .toStdString();
}

std::optional<int> handle_service_request() {
    QFile file(QString::fromStdString(service_request_file()));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    bool asked = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        logger::instance()->log(line.toStdString(), loglevel::debug);
        if (line == QLatin1String("runasservice = true")) {
            asked = true;
            break;
        }
    }
    file.close();
    if (!asked) {
        file.remove();
        return std::nullopt;
    }
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    if (config.isConfigLocked) {
        logger::instance()->log(translations::instance()->tr("TL_GUI_CONFLOCK_CONFIG_LOCKED"), loglevel::error,
                                guilogging::error);
        return 1;
    }
    std::string account;
    current_user_name(account);
    // Started by its absolute path in the program's folder, never looked up in PATH.
    shell_execute(application_dir() + "KVServiceInstaller", "install \"" + account + "\"", false, nullptr, true);
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    file.remove();
    return 0;
}
