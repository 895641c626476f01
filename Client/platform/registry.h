#pragma once

// The current user's registry, kept as an INI file.
// Differs from Windows: the store is $XDG_CONFIG_HOME/KestrovaRozur/registry.ini (QSettings,
// IniFormat), one group per key named by the whole key path; keys do not nest, so creating
// or deleting a key never touches another one. Each value keeps its type as a tag: a DWORD is
// stored as "dword:" and 8 hex digits, a text as "sz:" and the text (UTF-8 file). Every
// write is synced at once so that other processes see it on their next read. Key and value
// names are case-sensitive and may not hold '/'; value names starting with '@' are the store's
// own. There is no local-machine hive and no volatile key.

#include <QByteArray>
#include <QString>

namespace plat {

enum class reg_type { none = 0, sz = 1, dword = 4 };

enum class reg_status {
    ok,
    key_missing,    // the key cannot be opened
    value_missing,  // the key exists, the value does not
    more_data,      // the value is larger than the caller's buffer
    bad_data,       // the stored text of the value cannot be read
    failed          // the store could not be read or written
};

// A value as Windows hands it out: a DWORD as 4 little-endian bytes, a text as UTF-16LE
// with its terminating zero.
struct reg_value {
    reg_type type = reg_type::none;
    QByteArray data;
};

bool reg_key_exists(const QString& key);
// Both create the key when it is missing.
bool reg_set_dword(const QString& key, const QString& name, quint32 value);
bool reg_set_string(const QString& key, const QString& name, const QString& value);
// Copies at most max_bytes of the value's data; more_data when it is larger (out untouched).
reg_status reg_query(const QString& key, const QString& name, int max_bytes, reg_value& out);
// ok when the value was there and is gone.
reg_status reg_delete_value(const QString& key, const QString& name);

// Test knob: the INI file used by every call of this process (empty = the default place).
void set_registry_file(const QString& path);
QString registry_file();

}  // namespace plat
