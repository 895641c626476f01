#pragma once

// Test knob: when the environment names a file in KESTRO_INSTALLED_SERVICES_FILE, the program
// writes there the interfaces of the services it has installed, one a line, once its engine has
// started; the check that every service the layers ask for is installed reads it.
inline constexpr const char* installed_services_file_variable = "KESTRO_INSTALLED_SERVICES_FILE";

void report_installed_services_if_asked();
