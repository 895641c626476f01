#pragma once

// Fills the seams through which the engine, the platform client, the command server, the
// start-up and the hub reach the message windows: message dialogs and questions, grouped
// folder-move warnings, toasts and their blockers, and the older message box.
void install_messages_services();

#include <functional>
#include <memory>

class mass_deletion_question;

// The question about held mass deletions as a message dialog with its two answers. It is asked
// only while `can_show` says that a window can be seen; the installed one asks when the program
// is not the background service and not on the offscreen platform.
std::shared_ptr<mass_deletion_question> dialog_mass_deletion_question(std::function<bool()> can_show);
