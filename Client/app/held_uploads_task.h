#pragma once

// Every second, while uploads of an ended process (or unanswered ones) are written down,
// looks whether the platform has landed them since.

#include "app/cronthread.h"

class held_uploads_task : public crontask {
public:
    held_uploads_task();
    void run() override;
};
