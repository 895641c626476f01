#pragma once

// Seam: holding and releasing every running transfer at once, filled by the transfers' speed
// manager. While it is missing no transfer runs, so there is nothing to hold.

class transfer_pause {
public:
    virtual ~transfer_pause() = default;

    // Sets the global pause and pauses every running transfer.
    virtual void pause_all() = 0;
    // Clears the global pause and resumes every paused transfer.
    virtual void resume_all() = 0;
};
