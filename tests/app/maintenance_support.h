#pragma once

// Running the maintenance words of the command line in a test: the argument vector the
// program would get, and the log lines the run wrote.

#include "app/maintenance_commands.h"
#include "app/maintenance_frame.h"
#include "app_test_support.h"
#include "support/log_capture.h"

#include <chrono>
#include <string>
#include <vector>

namespace apptest {

struct maintenance_run {
    bool start_goes_on = true;
    std::string log;
};

inline maintenance_run run_words(std::vector<std::string> words) {
    words.insert(words.begin(), "kestrova-derav");
    app_test::argv_holder arguments(std::move(words));
    kestro_test::log_capture capture;
    maintenance_run result;
    result.start_goes_on = run_maintenance_command(arguments.argc(), arguments.argv());
    result.log = capture.text();
    return result;
}

// The closing pause is not what these tests look at.
class no_closing_wait {
public:
    no_closing_wait() { maintenance::set_closing_wait(std::chrono::milliseconds(0)); }
    ~no_closing_wait() { maintenance::set_closing_wait(std::chrono::milliseconds(2000)); }
};

}  // namespace apptest
