/*
 * Matches the first argument against the known words and runs that routine to its end before
 * returning. False means a routine did its work; no word, an unknown word and "threadsnumber" give
 * true.
 */
#include "app/maintenance_commands.h"

#include "app/conflictdeleter.h"
#include "app/dltorootdeleter.h"
#include "app/junkfilesdeleter.h"
#include "app/local_maintenance.h"

#include <string>

bool run_maintenance_command(int argc, char** argv) {
    if (argc < 2) return true;
    const std::string word = argv[1];
    if (word == "conflict") {
        conflictdeleter().run(argc, argv);
    } else if (word == "junkfiles") {
        junkfilesdeleter().run(argc, argv);
    } else if (word == "dltoroot") {
        dltorootdeleter().run(argc, argv);
    } else if (word == "resetevents") {
        eventnumbersdeleter().run(argc, argv);
    } else if (word == "pathprecomposition") {
        pathprecomposer().run(argc, argv);
    } else if (word == "threadsnumber") {
        threadsnumbersetter().run(argc, argv);
        // This routine only sets counts for the current run, so the answer is the same as without
        // a command.
        return true;
    } else {
        return true;
    }
    return false;
}
