/*
 * Passes messages of the database code to the application logger at the caller's level: the key
 * overloads translate a message key first, with up to two arguments filled in, while text sends
 * its string unchanged.
 */
#include "database/db_log.h"

#include "core/logger.h"
#include "core/translations.h"

namespace dblog {

void key(const std::string& message_key, int level) {
    logger::instance()->log(translations::instance()->tr(message_key), level);
}

void key(const std::string& message_key, const std::string& argument, int level) {
    logger::instance()->log(translations::instance()->tr(message_key, argument), level);
}

void key(const std::string& message_key, const std::string& first, const std::string& second,
         int level) {
    logger::instance()->log(translations::instance()->tr(message_key, first, second), level);
}

void text(const std::string& message, int level) { logger::instance()->log(message, level); }

}  // namespace dblog
