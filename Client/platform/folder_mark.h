#pragma once

// The mark that gives a synchronised folder its platform id across renames, moves and stops of
// the client (Windows: the hidden system file "." + id + ".kvd_cache" inside the folder).
//
// Differences from Windows:
// - No file goes into the user's folder: the mark is the extended attribute "user.kestro.folder"
//   of the folder itself, "<id> <device> <inode> <birth>" in decimal (the birth time in
//   nanoseconds, 0 where the file system keeps none). A folder renamed or moved on its file
//   system keeps it; a copy that takes attributes along (cp -a, cp -al, rsync -aX) is another
//   folder, so its copied mark reads as none: a copy is a new folder, even once its original is
//   gone, and even on the inode number a removed original left free. So is a folder moved to
//   another file system, or one whose file system came back under another device number.
// - Where the attribute cannot be written (a file system without extended attributes, a folder
//   the user may not change), the folder's device, inode and birth time are recorded with the id
//   in "folder_marks" of the user's configuration folder (user_config.h), which outlives a reset
//   as the attributes do. A recorded folder removed while the client was off leaves its entry;
//   where the file system keeps no birth times, a folder made later on the inode number it had
//   reads as that folder.
//
// Safe to call from any thread.

#include <cstdint>
#include <string>

namespace plat {

// The id the folder is marked with; 0 when it has none, when its mark was copied from another
// folder, or when the path is no folder (symbolic links are followed).
std::int64_t folder_mark(const std::string& folder);

// Marks the folder with the id (nothing is written when it holds that mark already). False
// when neither the attribute nor the record could be written.
bool set_folder_mark(const std::string& folder, std::int64_t id);

// Test knob: the marks of every folder go to the record, as on a file system without extended
// attributes.
void set_folder_mark_attributes_refused(bool refused);
// Test knob: the record's file; empty for its usual place. Either way the entries read so far
// are forgotten.
void set_folder_mark_record_file(const std::string& path);

}  // namespace plat
