#pragma once

// Seam: the queue of error reports that the client sends to the platform's support, filled by
// the application at start-up. While it is missing a report is only logged.

#include <string>

class error_report_queue {
public:
    virtual ~error_report_queue() = default;

    // Queued only when the user accepts reports and an account is configured, at most one
    // report of a kind a day.
    virtual void queue_error_report(const std::string& kind, const std::string& text) = 0;
    // The queued report was handled (`sent` when it was uploaded): the next one may be queued.
    virtual void report_done(bool sent) = 0;
};
