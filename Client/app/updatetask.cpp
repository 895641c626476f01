/*
 * Runs the update check as a scheduled task and logs the start message after each check that does
 * not report the application was asked to quit.
 */
#include "app/updatetask.h"

#include "app/update_check.h"
#include "core/logger.h"
#include "core/translations.h"

updatetask::updatetask(std::uint64_t interval_microseconds, std::int32_t remaining_runs)
    : crontask(std::make_unique<boost::posix_time::time_duration>(
                   boost::posix_time::microseconds(static_cast<std::int64_t>(interval_microseconds))),
               remaining_runs) {}

void updatetask::run() {
    if (!check_and_download_update())
        logger::instance()->log(translations::instance()->tr("TL_GUI_START_MSG"), loglevel::info,
                                guilogging::state);
}
