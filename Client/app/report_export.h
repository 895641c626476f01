#pragma once

// The report for support: the logs, the configuration folder (the configuration database
// without its secrets) and the crash dumps, each packed into a ".tlarch" file and uploaded to
// the report platform's account under root / user's platform host / user_accountid / report
// name. A second export waits for the first.

#include <string>

// Mode 1 reports progress and outcome through the GUI's log messages, mode 0 is silent. The
// reason ends the report's name; a non-empty text goes into "report.txt". True when uploaded;
// the crash dumps sent are then deleted.
bool export_report(int mode, const std::string& reason, const std::string& text);

// Whether an export runs now.
bool report_export_running();

// Fills the engine's seams of report export and error-report queue.
void install_report_services();
