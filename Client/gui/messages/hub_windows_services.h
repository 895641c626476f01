#pragma once

// Fills the hub's seams for the move confirmations and the error list, so that the engine's
// move requests and the error manager's notifications that the GUI updater hands the hub reach
// their windows.
void install_hub_windows_services();
