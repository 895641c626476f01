#pragma once

// Seam: the export and upload of a report of the logs and the configuration, built by the
// application layer and installed at start-up. While it is missing no report can be sent.

#include <string>

class report_export {
public:
    virtual ~report_export() = default;
    virtual void export_report(int mode, const std::string& kind, const std::string& reason) = 0;
};
