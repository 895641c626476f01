/*
 * Lets a helper start only when the platform check returns no reason against it; a reason is
 * logged as an error and the answer is false.
 */
#include "core/helper_trust.h"

#include "core/logger.h"
#include "platform/program_folder_trust.h"

bool helper_may_start(const std::string& program) {
    const std::string reason = plat::untrusted_program_reason(program);
    if (reason.empty()) return true;
    logger::instance()->log("[SECU] Programme auxiliaire non lance, d'autres utilisateurs pourraient le remplacer : " +
                                reason,
                            loglevel::error);
    return false;
}
