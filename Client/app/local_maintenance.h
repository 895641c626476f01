#pragma once

// The maintenance routines of the command line that work without the platform.

// "resetevents" [ "all" | task id ]: lists the sync tasks, or deletes the stored event numbers
// of one task or of every task.
class eventnumbersdeleter {
public:
    void run(int argc, char** argv);
};

// "pathprecomposition" folder [ any word ]: reports the entries below the folder whose names
// are not in composed form (NFC) and, with a fourth word, renames them to it. Nothing already
// at the composed name is ever replaced.
class pathprecomposer {
public:
    void run(int argc, char** argv);
};

// "threadsnumber" n: the engine's transfer thread counts for this run, in both phases.
class threadsnumbersetter {
public:
    void run(int argc, char** argv);
};
