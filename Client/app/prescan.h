#pragma once

// The first look at the command line, before anything else of the program runs.

struct prescan_result {
    bool run_as_service = false;
};

// True when an argument was a sign-in redirect, which has then been handed to the running
// client (whether or not it arrived); the process then ends. The words may stand anywhere,
// the program path included; "service" asks for the service, "-test" turns on the sync-state
// test mode, "debugmode" changes nothing.
bool prescan_arguments(int argc, char** argv, prescan_result& result);
