#pragma once

// The process-wide modes the start-up sets once and other parts read.

namespace program_modes {

// Set before the service runs; the REST client, the engine and the command server read it.
bool service_mode();
void set_service_mode(bool on);

// Set when the client starts without a usable configuration.
bool first_run_mode();
void set_first_run_mode(bool on);

// Set by the word "sudo" as the first argument.
bool super_user_mode();
void set_super_user_mode(bool on);

// The modes as the lower layers read them (seam<run_mode>), filled at start-up whatever the
// mode; each setter fills it too.
void install_run_mode();

}  // namespace program_modes
