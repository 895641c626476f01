#pragma once

// Seam: the engine's lock registry, for a file that the client holds open because another user
// locked it on the platform. A transfer that reads or replaces such a file lets go of the hold
// for the time it needs and takes it again afterwards. Filled by the engine; while it is missing
// the client holds nothing open, so there is nothing to let go.

#include <string>

class lock_holds {
public:
    virtual ~lock_holds() = default;
    // release true closes the held file, false opens it again; false when the path is not held.
    virtual bool release_or_reacquire(const std::string& path, bool release) = 0;
};

// The hold of one path let go for the length of a scope (and taken again on every way out).
class scoped_hold_release {
public:
    explicit scoped_hold_release(std::string path);
    ~scoped_hold_release();
    scoped_hold_release(const scoped_hold_release&) = delete;
    scoped_hold_release& operator=(const scoped_hold_release&) = delete;

    // Takes the hold again now.
    void reacquire();

private:
    std::string path_;
    bool released_ = true;
};
