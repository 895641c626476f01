#pragma once

// Automatic error reports: at most one waits on the background queue, and at most one is sent
// a day. Only with a configured platform and the user's consent to reports.

#include <string>

void queue_error_report(const std::string& kind, const std::string& details);
// The background worker processed the queued report; `sent` when it was uploaded.
void error_report_done(bool sent);
// Test knob: forgets the pending report and the time of the last one (a new process's state).
void reset_error_report_queue();
