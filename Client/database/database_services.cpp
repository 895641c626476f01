/*
 * Answers the core's sync_configuration questions from the settings that configurationmanager
 * holds. Each call copies the current serverconfig into a local under the holder's lock and builds
 * its reply from that copy, so the lock is already released while the task list is put together.
 */
#include "database/database_services.h"

#include "core/seam.h"
#include "core/sync_configuration.h"
#include "database/configurationmanager.h"

#include <memory>

namespace {

class configuration_reader : public sync_configuration {
public:
    std::string base_url() override {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        return config.get_base_url();
    }

    std::vector<sync_task_entry> sync_tasks() override {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        std::vector<sync_task_entry> tasks;
        tasks.reserve(config.tasks.size());
        for (const synctask& task : config.tasks) tasks.push_back({task.id, task.local_folder});
        return tasks;
    }
};

}  // namespace

void install_database_services() { seam<sync_configuration>::install(std::make_shared<configuration_reader>()); }
