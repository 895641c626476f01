#pragma once

// The ".tlarch" packing of the files of a report folder: each file becomes a companion file
// (its name with the extension appended) made of blocks, each block being a 4-byte big-endian
// length of the uncompressed chunk followed by the chunk as a zlib stream (what qCompress
// gives). Files are read in chunks of pack_chunk_size, so no file is ever held whole in memory;
// a reader joins the uncompressed blocks in order.

#include <cstdint>
#include <string>

constexpr std::int64_t pack_chunk_size = 16 * 1024 * 1024;
// Files of this size or more are not packed.
constexpr std::int64_t pack_size_limit = 1073741824;

// Packs one file into `target` (replaced when it exists); false when the file is too large,
// cannot be read, or the target cannot be written.
bool pack_file(const std::string& source, const std::string& target);

// Packs every entry of the folder, in listing order; the first one that cannot be packed (too
// large, unreadable, or a sub-folder) stops with false and nothing is deleted. With
// `remove_originals`, the packed entries are deleted once all were packed.
bool pack_report_files(const std::string& folder, const std::string& extension, bool remove_originals);
