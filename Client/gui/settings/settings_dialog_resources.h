#pragma once

// Makes the settings windows' embedded pictures readable, with the foundation's; safe to call
// many times.
void register_settings_dialog_resources();
