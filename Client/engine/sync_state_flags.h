#pragma once

// Selective synchronisation: a folder's SyncStateFlags (S 1 the folder itself, D 2 its
// subfolders, F 4 its files), stored in FolderRights and mirrored on the remote tree's folder
// nodes, the overlay state a mask shows, and the names of the platform's pseudo folders.

#include <QString>

#include <cstdint>
#include <string>

enum SyncStateFlags : int { SyncS = 1, SyncD = 2, SyncF = 4 };

// -3 and -2: the company and the shared space.
bool is_shared_or_company_root_id(std::uint64_t id);
// "ERROR", "ROOT", "SHARED", "COMPANY" for 0, -1, -2, -3; the id in decimal otherwise.
QString folder_id_display_name(std::uint64_t id);

// In FolderRights, then in the remote tree; the registry's answer.
bool enable_sync_bits(int task_id, std::int64_t folder_id, const int* bits);
bool disable_sync_bits(int task_id, std::int64_t folder_id, const int* bits);

// 1 when S and D are set, 5 when only S is, 6 otherwise.
int overlay_code_of_mask(int mask);
// The overlay code of the mask stored for the local folder at that path, or with that id.
int sync_state_overlay_code(int task_id, const std::string& local_path);
int sync_state_overlay_code_of_path(int task_id, const QString& local_path);
int sync_state_overlay_code_of_id(int task_id, std::int64_t folder_id);

// Shows the folder's state from its mask (read from FolderRights when 0; the path taken from the
// local tree when empty).
void update_folder_overlay(int task_id, std::int64_t folder_id, QString local_path, int mask);

// With the test mode on (command-line word "-test"), folders also get an icon from their mask.
void set_sync_state_test_mode(bool on);
