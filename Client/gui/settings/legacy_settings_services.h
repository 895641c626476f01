#pragma once

// Lets the window creation at start-up build the older settings window.
void install_legacy_settings_window();
