#pragma once

// Fills the seam through which the tray's main menu opens the settings dialog.
void install_settings_dialog_services();
