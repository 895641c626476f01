#pragma once

// The engine's background worker: sends the error reports queued on the background event queue
// (`queue_error_report`), one at a time, on a thread of its own, and tells the report queue when
// each is done so that the next one can be queued. The partial synchronisations stay queued.

class evuploadbugreport;

namespace background_worker {

// Starts the thread; nothing when it runs already.
void start();
// Ends the thread after the report it may be sending.
void stop();
// With the user's consent, uploads the report silently with the reason "automatic"; without
// it, logs the refusal. Either way the report queue learns that it is done.
void handle_report(const evuploadbugreport& report);
// Reports handled since the process started (for the callers that wait for one).
int reports_handled();

}  // namespace background_worker
