/*
 * Turns a request file on the desktop into a switch to service mode. The file is read up to the
 * request line; without that line it is deleted and the start-up goes on. With it, a locked
 * configuration ends the start with 1, a failed activation lets the start-up continue, and a
 * successful one ends it with 0.
 */
#include "app/service_request.h"

#include "app/service_unit.h"
#include "core/constants.h"
#include "core/logger.h"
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
        // The whole line must match, spaces and letter case included: "runasservice=true" does not
        // count, and a file holding only that is deleted.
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
    // The file stays here, so each later start ends with 1 too for as long as the request and the
    // lock remain.
    if (config.isConfigLocked) {
        logger::instance()->log(translations::instance()->tr("TL_GUI_CONFLOCK_CONFIG_LOCKED"), loglevel::error,
                                guilogging::error);
        return 1;
    }
    // The client writes and starts its systemd user unit itself; the service then runs the client.
    std::string problem;
    if (!activate_service_mode(problem)) {
        // Its message says nothing was changed: the request stays for a start that can answer it.
        logger::instance()->log(problem, loglevel::error, guilogging::error);
        return std::nullopt;
    }
    // Deleted only after the activation succeeded; otherwise the next start would activate the
    // service again.
    file.remove();
    // Queued, the quit is handled by the event loop and not inside this call; without an
    // application object the returned code alone ends the start.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    return 0;
}
