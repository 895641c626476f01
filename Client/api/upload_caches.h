#pragma once

// The two files an upload keeps in the private uploads folder until the platform holds the
// file, named after the upload key: "<key>_h" holds the stream's first bytes (the header and the
// copy records), "<key>_o" the offsets text of its adds. Together with the platform's count of
// received bytes they let a later attempt send the rest of the stream.
//
// The uploads folder is made once per working area, not for every upload; a write that finds it
// gone makes it again. The caches are the client's own files in its private area: they are
// removed directly, never through the recycle bin or the rights repairs of synced folders.

#include "transfers/block_exchange_types.h"

#include <string>

struct upload_caches {
    explicit upload_caches(const std::string& key);

    // Each file written whole (created or replaced); false when it cannot be.
    bool write_header(const byte_buffer& header, const byte_buffer* copy_actions) const;
    bool write_offsets(const std::string& text) const;
    void remove() const;
    void remove_header() const;

    // Test knobs: how many times the uploads folder was made, and how many cache files were
    // written, since the start.
    static int folder_makes();
    static int files_written();

    std::string header_path;
    std::string offsets_path;
};
