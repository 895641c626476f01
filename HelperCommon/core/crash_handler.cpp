/*
 * Holds the process's one dump path callback in a function-local static, built on first use, so
 * setter and reader share one object.
 */
#include "crash_handler.h"

namespace helpers {
namespace {

std::function<std::filesystem::path()>& stored_function() {
    static std::function<std::filesystem::path()> function;
    return function;
}

}  // namespace

void set_dump_path_function(std::function<std::filesystem::path()> function) {
    stored_function() = std::move(function);
}

const std::function<std::filesystem::path()>& dump_path_function() { return stored_function(); }

}  // namespace helpers
