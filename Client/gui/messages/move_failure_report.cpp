/*
 * Each report is an error log entry whose text names both paths, the user's version being a
 * translated string tagged guilogging::error.
 */
#include "gui/messages/move_failure_report.h"

#include "core/logger.h"
#include "core/translations.h"

void report_move_failure(const char* window, const std::string& source, const std::string& destination,
                         std::int32_t failure_code) {
    // Untranslated line that carries the window name and failure code; the translated message
    // below has neither, so the two entries complement each other.
    logger::instance()->log(std::string("[GUI] ") + window + " : echec du deplacement de \"" + source + "\" vers \"" +
                                destination + "\" (code " + std::to_string(failure_code) + ")",
                            loglevel::error);
    logger::instance()->log(translations::instance()->tr("TL_GUI_MOVE_FAILED", source, destination), loglevel::error,
                            guilogging::error);
}

void report_source_not_removed(const std::string& source, const std::string& destination) {
    // Needs no code or window name: the copy exists at the destination.
    logger::instance()->log(translations::instance()->tr("TL_GUI_MOVE_SOURCE_KEPT", source, destination),
                            loglevel::error, guilogging::error);
}
