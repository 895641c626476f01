#pragma once

// The program's registry values ("Port", "States" under REGISTRY_KEY), its automatic start
// and the pictures of file types. No shared state but the icon list, built once.

#include <string>

#include <QString>

// --- Registry values of the current user (sub-keys and names are UTF-16) ---

bool registry_write_dword(const std::u16string& sub_key, const std::u16string& name, int value);
bool registry_write_string(const std::u16string& sub_key, const std::u16string& name,
                           const std::string& utf8_value);
// Key missing: false, `value` untouched. Otherwise `value` gets the number (0 when the query
// fails) and the answer is whether the query succeeded; the value's type is not checked.
bool registry_read_dword(const std::u16string& sub_key, const std::u16string& name, int* value);
// Key missing: true (nothing to delete). Value missing: false.
bool registry_delete_value(const std::u16string& sub_key, const std::u16string& name);

bool registry_write_port(int port);
bool registry_read_port(int* port);
bool registry_delete_port();
bool registry_write_states(const std::string& utf8_path);
bool registry_delete_states();

// --- Automatic start ---

bool run_key_contains(const std::string& name);
bool run_key_set(const std::string& name, const std::string& utf8_command);
bool run_key_remove(const std::string& name);
bool is_autostart_enabled();
void set_autostart(bool enable);

// --- Pictures of file types ---

// ":ext/<suffix>" when a picture exists for the suffix (case-insensitive, "jpg" as "jpeg"),
// else ":ext/generic".
QString file_type_icon(const QString& suffix);
// The same for the complete suffix of a file name: everything after its first dot.
QString file_type_icon_full_suffix(const QString& file_name);
QString folder_icon();
