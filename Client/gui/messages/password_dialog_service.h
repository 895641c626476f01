#pragma once

// Fills the hub's seam for the change-password dialog: the dialog runs modally on the GUI
// thread with the configuration holder and no parent.
void install_password_dialog_service();
