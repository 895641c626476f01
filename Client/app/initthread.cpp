#include "app/initthread.h"

#include "app/app_seams.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/applicationinitialisation.h"

void InitThread::run() {
    applicationinitialisation* init = applicationinitialisation::instance();
    init->create_singletons();
    serverconfig config;
    configurationmanager::instance()->get_config(&config);

    if (const auto checks = seam<startup_checks>::get()) {
        if (!checks->run(*this)) return;
    } else {
        logger::instance()->log("[APP] Rapport d'incident, mise a jour et utilitaire non disponibles dans ce programme",
                                loglevel::debug);
        emit noNeedUpdateDll();
    }

    translations* texts = translations::instance();
    logger::instance()->log(texts->tr("TL_GUI_INIT_MSG"), loglevel::info, guilogging::state);
    bool report_error = true;
    if (init->initialise(report_error)) {
        logger::instance()->log(texts->tr("TL_GUI_START_MSG"), loglevel::info, guilogging::state);
        emit sendInitialisationDone();
        const std::string message = init->message();
        if (!message.empty()) emit deletedFileAfterInit(message);
        exec();
        init->release_singletons();
        return;
    }
    if (report_error)
        logger::instance()->log(texts->tr("TL_GUI_INIT_ERROR"), loglevel::error, guilogging::error);
}
