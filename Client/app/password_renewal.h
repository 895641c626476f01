#pragma once

// A new sign-in with the password the user typed after the platform refused the stored
// credentials: the stored user signs in again and, on success, the new session token replaces
// the stored ones, so that the engine's next connection goes through. The password itself is
// neither stored nor logged.

#include <string>

enum class password_renewal {
    signed_in = 0,
    refused = 1,           // wrong password (or user name)
    user_deleted = 2,
    payment_required = 3,
    failed = 5,            // the platform could not be reached or answered otherwise
};

// Blocks for the platform's answer; call it away from the GUI thread.
password_renewal renew_session_with_password(const std::string& password);

// The user gave up the stored account: the next start runs offline by choice and offers a new
// sign-in. False when the mark could not be written.
bool choose_offline_mode_at_next_start();
