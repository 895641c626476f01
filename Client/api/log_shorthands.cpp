/*
 * Each helper passes its text to the shared logger at one fixed level, converting it to
 * std::string where needed.
 */
#include "api/log_shorthands.h"

#include "core/logger.h"

void log_warning_qstring(const QString& text) { logger::instance()->log(text.toStdString(), loglevel::warn); }

void log_error_text(const std::string& text) { logger::instance()->log(text, loglevel::error); }

void log_fatal_text(const char* text) { logger::instance()->log(std::string(text), loglevel::fatal); }
