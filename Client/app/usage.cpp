/*
 * Holds the command line's help as one string and decides whether the arguments ask for it. The
 * two functions share no state: one scans the arguments, the other returns the text, and printing
 * it is left to the caller.
 */
#include "app/usage.h"

#include <cstring>

// The adjacent literals join into one string, so each printed line needs its own newline; the last
// has one too, and the caller need not add it. The words are written out by hand here, so a change
// to what start-up reads must be repeated in this text.
std::string usage_text() {
    return "Usage: kestrova-derav [WORD...]\n"
           "Keeps the folders of this user's sync tasks in step with the Kestrova platform, from the\n"
           "tray; without a configuration it opens the setup window. A second start while the client\n"
           "runs opens the synced folder (or brings the running client forward) and ends.\n"
           "\n"
           "Words read in any position:\n"
           "  service              run the engine without windows (the user's systemd service)\n"
           "  debugmode            accepted, changes nothing\n"
           "  -test                folders also get their state icon from the state mask\n"
           "  -h, --help           print this help and end\n"
           "  kv-drive://oauth?... a sign-in's return link, handed to the running client\n"
           "\n"
           "First word, on a configured client (maintenance; the client then ends):\n"
           "  conflict [fix] [FOLDER_ID]     report (with fix: delete) platform conflict copies\n"
           "                                 whose content the platform holds already\n"
           "  junkfiles [fix] [FOLDER_ID]    report (delete) files systems make by themselves\n"
           "  dltoroot [fix] [FOLDER_ID]     report (delete) top-level files also found deeper\n"
           "  resetevents [TASK_ID|all]      list the tasks, or delete their stored event numbers\n"
           "  pathprecomposition FOLDER [rename]\n"
           "                                 report (rename) names not in composed form (NFC)\n"
           "First word, then the client starts as usual:\n"
           "  sudo                           super-user mode\n"
           "  threadsnumber COUNT            the transfer threads of this run\n"
           "First task of an unconfigured client, then the client starts:\n"
           "  override local|remote|auto LOCAL_FOLDER REMOTE_FOLDER_ID\n"
           "  download_only LOCAL_FOLDER REMOTE_FOLDER_ID\n"
           "  upload_only LOCAL_FOLDER REMOTE_FOLDER_ID\n";
}

// Compares whole arguments, case included, so "-help" or "--help=x" does not count. The scan
// starts at 1 because argv[0] conventionally holds the program's name.
bool asks_for_usage(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}
