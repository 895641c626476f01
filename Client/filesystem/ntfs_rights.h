#pragma once

// The platform's folder rights mirrored on the local copy of each synchronised folder, and
// the scoped guard that gives the client full rights while it changes something in a folder.
//
// W and M: writing allowed (always set together), D: deleting allowed. Entries are kept by the
// layer's rights store (platform/rights_store.h) for the current user, inheritance 5 (the
// folder and the files directly inside it). Only the current user's entries count: entries of
// other trustees are neither read, nor cleaned, nor restored.

#include "platform/rights_store.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class FolderInfo;

namespace kestro::ntfs {

class rights_change_exception : public std::runtime_error {
public:
    rights_change_exception() : std::runtime_error("Error while trying to change rights") {}
};

class right_check_exception : public std::runtime_error {
public:
    right_check_exception() : std::runtime_error("Error while trying to check rights") {}
};

// Windows values of the entry parameters.
inline constexpr int se_file_object = 1;
inline constexpr int trustee_is_name = 1;
inline constexpr int grant_access = 1;
inline constexpr int deny_access = 3;
inline constexpr std::uint32_t sub_objects_only_inherit = 5;

// Masks the client writes.
inline constexpr std::uint32_t mask_all = 0x1F01FF;
inline constexpr std::uint32_t mask_no_write_grant = 0x1F00E9;
inline constexpr std::uint32_t mask_no_write_no_delete_grant = 0x1E00A9;
// Writing only: reading, read-control and synchronise stay allowed, so that a read-only
// folder and its files can still be opened for reading.
inline constexpr std::uint32_t mask_deny_write = 0x116;
inline constexpr std::uint32_t mask_deny_write_delete = 0x116 | 0x10000 | 0x40;
// What reading looks at.
inline constexpr std::uint32_t mask_write_test = 0x120116;
inline constexpr std::uint32_t mask_delete_test = 0x10000;

// Throws right_check_exception when the path is missing or its entries cannot be read.
void get_rights(const std::string& path, bool& w, bool& m, bool& d);

// W or M true makes D true. Throws rights_change_exception when an entry cannot be applied;
// a missing path is only logged.
void set_rights(const std::string& path, bool w, bool m, bool d);

// Merges one entry into the object's list; 0 or the Windows error number.
std::uint32_t set_entries(const std::u16string& object_name, int object_type,
                          const std::u16string& trustee_name, int trustee_form,
                          std::uint32_t access_mask, int access_mode, std::uint32_t inheritance);

// Asks the platform for the remote folder's rights (only its id is used) and sets them.
void apply_distant_rights(const std::string& folder, const FolderInfo& remote);

// Removes the current user's denying entries of the folder and of every folder below it.
void clean_rights(const std::string& folder);
void clean_folder_rights(const std::string& folder);

// Cleans and re-applies the platform's rights of the path and of each parent the folder tree
// registry knows, up to the sync task's root.
void repair_rights(const std::string& path);

// The platform configuration is present and applies rights.
bool rights_management_on();
// The configuration is not known yet, or applies rights.
bool guard_applies();

// Grants the wanted rights on an existing folder for its lifetime, then puts back exactly the
// entries the current user had.
class rights_guard {
public:
    rights_guard(const std::string& path, bool w, bool m, bool d);
    ~rights_guard();

    rights_guard(const rights_guard&) = delete;
    rights_guard& operator=(const rights_guard&) = delete;

    // Test knob.
    bool is_active() const { return active; }

private:
    bool saved_w = true;
    bool saved_m = true;
    bool saved_d = true;
    std::string path;
    bool active = false;
    plat::access_list saved_list;  // the whole list when the guard was made
};

}  // namespace kestro::ntfs
