#pragma once

// What the pages of the older step-by-step setup wizard fill and its window saves at the end.

#include "database/serverconfig.h"

#include <QMutex>

#include <vector>

struct WizardData {
    QMutex mutex;
    std::vector<synctask> tasks;
    // Open the synchronised folder in the file manager once the tasks are saved.
    bool openAtEnd = false;
    proxyconfig proxy;
};
