#pragma once

// The configuration lock: while the stored configuration is locked, or when a change asks to
// lock it, settings change only after the credentials of an administrator of the platform were
// given. Any window can run the check; it blocks the GUI thread while the platform answers.

#include "database/serverconfig.h"

#include <memory>
#include <string>

class QDialog;

class ConfigLock {
public:
    // True when the change may go on: the configuration is not locked and no lock is asked
    // for, or an administrator signed in.
    static bool checkConfigLock(const serverconfig& config, bool lock_requested);
    // Asks for credentials and signs in with them on the configuration's platform (its host
    // and port, over HTTPS whatever the configured scheme) with a client of its own, discarded
    // afterwards; true for an administrator. A refusal is logged for the user; the password is
    // kept nowhere.
    static bool verifyAdministratorCredentials(const serverconfig& config);
    // The credential dialog, modal; true when accepted with both fields filled.
    static bool askConfigLockCredentials(std::string& user, std::string& password);
    // That dialog, built and not shown.
    static std::unique_ptr<QDialog> credentialDialog();

    // Object names of the credential dialog's fields, for the tests that answer it.
    static const char* const user_field_name;
    static const char* const password_field_name;
};
