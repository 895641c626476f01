#pragma once

// Fills the seams through which the engine, the platform client, the command server, the
// start-up and the hub reach the message windows: message dialogs and questions, grouped
// folder-move warnings, toasts and their blockers, and the older message box.
void install_messages_services();
