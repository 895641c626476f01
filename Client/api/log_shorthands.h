#pragma once

// The platform client's log lines of one level, never posted to the GUI.

#include <QString>

#include <string>

void log_warning_qstring(const QString& text);
void log_error_text(const std::string& text);
void log_fatal_text(const char* text);
