#pragma once

// Fills the seams of the first-run setup (the foundation's) and of the older settings window's
// sign-in form (the settings') with this library's windows.
void install_setup_services();
