/*
 * Obtains an API object and runs the check only when there are records, so an idle tick costs a
 * single test.
 */
#include "app/held_uploads_task.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "engine/held_uploads.h"

held_uploads_task::held_uploads_task()
    : crontask(std::make_unique<boost::posix_time::time_duration>(boost::posix_time::seconds(1)), 0) {}

void held_uploads_task::run() {
    held_uploads& records = held_uploads::instance();
    if (!records.has_records()) return;
    apifunctions api = apimanager::instance()->get_api();
    records.check(api);
}
