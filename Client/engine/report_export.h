#pragma once

// Seam: the export and upload of a report of the logs and the configuration, built by the
// application layer and installed at start-up. While it is missing no report can be sent.

#include <string>

class report_export {
public:
    virtual ~report_export() = default;
    // Mode 1 tells the user how it went, mode 0 is silent; `reason` ends the report's name and a
    // non-empty `text` is sent with it. True when the report was uploaded.
    virtual bool export_report(int mode, const std::string& reason, const std::string& text) = 0;
};
