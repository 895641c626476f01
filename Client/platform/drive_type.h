#pragma once

// The kind of drive a path lies on (Windows GetDriveType on the path's root).
//
// Differences from Windows: there are no drive letters; the kind is that of the file system
// holding the path, or its nearest existing parent, read with statfs. Network file systems
// (NFS, SMB/CIFS, AFS, Coda, NCP, 9P, Ceph) are remote; FUSE file systems are counted as
// remote too, since most of them (sshfs, cloud mounts) are. A per-path override answers for a
// path and everything below it, for tests.

#include <string>

namespace plat {

enum class drive_kind { unknown, local, remote };

drive_kind drive_type(const std::string& path);

// Test knob; drive_kind::unknown removes the override of that path.
void set_drive_type_override(const std::string& path, drive_kind kind);
void clear_drive_type_overrides();

}  // namespace plat
