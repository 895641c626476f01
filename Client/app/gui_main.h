#pragma once

// The body of the client: Qt application, logging, translations, configuration, the service
// request file, the single-instance lock, the first-run decision, the windows, then the event
// loop. Runs on the main thread of the desktop program, on a thread of its own in the service.
#include <string>

int gui_main(int argc, char** argv);

// The banner's line for this process.
std::string banner_text(bool service);
