#pragma once

// Protection of stored secrets for the current user.
// Differs from Windows: no user master key; a random 32-byte key kept in
// $XDG_CONFIG_HOME/KestrovaRozur/protect.key (mode 0600, created on first use) and AES-256-GCM.
// Blob: version byte 1, 12-byte random nonce, cipher text, 16-byte tag. Anyone who can read the
// key file (the same user, root, a copy of the profile) can read the secrets; without the key
// file nothing can be unprotected. Nothing is ever stored in clear.

#include <QByteArray>
#include <QString>

namespace plat {

// False, output untouched, when the key cannot be read or created or the cipher fails.
bool protect_bytes(const QByteArray& plain, QByteArray& blob);
// False, output untouched, for a blob that is corrupt, of another version or of another key.
bool unprotect_bytes(const QByteArray& blob, QByteArray& plain);

// Test knob: the key file used by this process (empty = the default place).
void set_protection_key_file(const QString& path);
QString protection_key_file();

}  // namespace plat
