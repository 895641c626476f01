/*
 * Lists the synchronisation tasks, or deletes the stored event numbers of one or all of them
 * through the configuration manager. The arguments choose the mode: none after the command lists
 * the tasks, otherwise the argument is "all" or a task id. The modes work on a configuration
 * fetched for this run, and once the header is logged every path ends in close_routine.
 */
#include "app/local_maintenance.h"

#include "api/apimanager.h"
#include "app/maintenance_frame.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configurationmanager.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

void delete_numbers(const synctask& task) {
    translations* texts = translations::instance();
    // A failed deletion is only logged, so with "all" the loop still goes on to the next task.
    const bool deleted = configurationmanager::instance()->delete_event_numbers(task.id);
    maintenance::log_line(texts->tr("TL2_EVENT_NUMBERS_DELETER_FOUND", task.local_folder,
                                    texts->tr(deleted ? "TL2_EVENT_NUMBERS_DELETER_FOUND_OK"
                                                      : "TL2_EVENT_NUMBERS_DELETER_FOUND_ERROR")),
                          deleted ? loglevel::info : loglevel::error);
}

}  // namespace

void eventnumbersdeleter::run(int argc, char** argv) {
    // The count includes the program name and the command. Any other count returns before the
    // header, without a log line or close_routine.
    if (argc != 2 && argc != 3) return;
    maintenance::log_key("TL2_EVENT_NUMBERS_DELETER_HEADER", loglevel::info);
    const bool listing = argc == 2;
    const bool every_task = argc == 3 && std::string(argv[2]) == "all";
    std::optional<std::uint64_t> task_id;
    if (argc == 3 && !every_task) task_id = maintenance::leading_number(argv[2], 2147483647u);

    // An id that could not be read ends here, so *task_id below is only read when it holds a
    // value.
    if (argc == 3 && !every_task && !task_id) {
        maintenance::log_key("TL2_PROCEDURE_INVALID_ARGS", loglevel::error);
    } else if (apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnect_mode) {
        maintenance::log_key("TL2_PROCEDURE_INVALID_CFG", loglevel::error);
    } else {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        if (listing) {
            maintenance::log_key("TL2_EVENT_NUMBERS_DELETER_HEADER2", loglevel::debug);
            for (const synctask& task : config.tasks)
                maintenance::log_line(std::to_string(task.id) + " : \"" + task.local_folder + "\"", loglevel::debug);
        } else if (every_task) {
            for (const synctask& task : config.tasks) delete_numbers(task);
        } else {
            const auto task = std::find_if(config.tasks.begin(), config.tasks.end(), [&task_id](const synctask& t) {
                // Both sides are compared as unsigned 64-bit numbers, the type of the parsed id.
                return static_cast<std::uint64_t>(t.id) == *task_id;
            });
            if (task != config.tasks.end())
                delete_numbers(*task);
            else
                maintenance::log_line(translations::instance()->tr("TL2_EVENT_NUMBERS_DELETER_NOT_FOUND",
                                                                   std::to_string(*task_id)),
                                      loglevel::error);
        }
    }
    maintenance::close_routine();
}
