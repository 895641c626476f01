#include "app/prescan.h"

#include "api/oauth_relay.h"
#include "engine/sync_state_flags.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

bool prescan_arguments(int argc, char** argv, prescan_result& result) {
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (is_oauth_redirect(argument.toStdString())) {
            // The relay's socket wants an event loop of its own; no window is needed.
            int app_argc = argc;
            std::unique_ptr<QCoreApplication> app;
            if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(app_argc, argv);
            relay_oauth_redirect(argument.toStdString());
            return true;
        }
        if (argument == QLatin1String("debugmode")) continue;
        if (argument == QLatin1String("service")) {
            result.run_as_service = true;
        } else if (argument == QLatin1String("-test")) {
            // The standard streams are already there: no console to open.
            set_sync_state_test_mode(true);
        }
    }
    return false;
}
