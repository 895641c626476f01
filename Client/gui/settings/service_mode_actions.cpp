/*
 * Holds the checks and the question around the service mode, so that both settings pages behave
 * alike. A caller first asks about the lock, then for the confirmed activation, and on true quits
 * the client itself; nothing here ends the process.
 */
#include "gui/settings/service_mode_actions.h"

#include "app/service.h"
#include "app/service_unit.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"

// A failed query counts as not installed, so the pages then offer activation.
bool service_mode_active() {
    bool exists = false;
    return kestro::service::is_service_installed(APPLICATION_NAME, exists) && exists;
}

// Reads the configuration at each call, so a lock set while a page is open is respected at the
// next click.
bool service_mode_refused_by_lock() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    if (!config.isConfigLocked) return false;
    logger::instance()->log(translations::instance()->tr("TL_GUI_CONFLOCK_CONFIG_LOCKED"), loglevel::error,
                            guilogging::error);
    return true;
}

bool activate_service_mode_confirmed() {
    message_box_request question;
    question.title = gui_text("TL_GUI_WARNING_TITLE");
    question.text = gui_text("TL_GUI_SERVICE_MESSAGE_BOX");
    question.no_cancel = false;
    question.minimum_width = 400;
    const auto boxes = seam<message_boxes>::get();
    if (!boxes) {
        // Without a way to ask, the client is not ended on the user's behalf.
        logger::instance()->log("[GUI] Boite de message non disponible: mode service non active",
                                loglevel::warn);
        return false;
    }
    if (!boxes->run(question)) return false;
    // The client writes and starts its systemd user unit itself; the service then runs the client.
    std::string problem;
    if (!activate_service_mode(problem)) {
        logger::instance()->log(problem, loglevel::error, guilogging::error);
        return false;
    }
    return true;
}
