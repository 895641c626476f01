#pragma once

// Runs a caller's callback from inside a Qt slot. An exception must not leave a slot (the
// event loop would end the program): it is logged and the callback counts as failed.

#include "core/logger.h"

#include <exception>
#include <string>

template <typename Callback>
bool run_guarded(const char* context, Callback&& callback) {
    try {
        callback();
        return true;
    } catch (const std::exception& error) {
        logger::instance()->log(std::string("[GUI] ") + context + " : " + error.what(), loglevel::error);
    } catch (...) {
        logger::instance()->log(std::string("[GUI] ") + context + " : erreur inconnue", loglevel::error);
    }
    return false;
}
