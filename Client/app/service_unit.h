#pragma once

// The service mode on Linux: the client runs as the systemd user unit "kestrova-derav.service"
// (the program started with its word "service"), which the client itself writes under
// $XDG_CONFIG_HOME/systemd/user/, enables and starts, then stops, disables and removes, through
// "systemctl --user". The unit waits for the desktop instance to release its single-instance
// lock before it starts, so that activating it from the running client can start it at once
// and quit.

#include <optional>
#include <string>

// The unit file's text for the program at `program`; nothing when systemd could not start a
// program of that path (not absolute, or holding quotes, backslashes or control characters).
std::optional<std::string> service_unit_text(const std::string& program);

// Writes, enables and starts the unit. False, with the unit removed again and a message for
// the user in `problem`, when the user's systemd does not answer.
bool activate_service_mode(std::string& problem);
// Stops, disables and removes the unit; true when no unit file is left.
bool deactivate_service_mode();

// Test knob: the systemctl program run; an empty text restores the one found on PATH.
void set_systemctl_program(const std::string& program);
