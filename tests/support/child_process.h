#pragma once

// A long-lived child of a test (the platform emulator, a proxy, a device's client, a peer
// program): the kernel ends it when the thread that started it ends, so a test killed by a
// signal or by CTest's time limit leaves nothing running. Start it from a thread that lives as
// long as the child should.

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace kestro_test {

class child_process : public QProcess {
protected:
    void setupChildProcess() override {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the signal was asked for.
        if (::getppid() != parent_) ::_exit(1);
    }

private:
    const pid_t parent_ = ::getpid();
};

}  // namespace kestro_test
