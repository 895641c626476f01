#pragma once

// The digests of a local file's content: the MD5 of the whole content and one MD5 per 1 MiB
// block (block_geometry.h), both taken in one pass over the bytes; and a process-wide memory of
// the digests already known, kept with the identity of the file they describe (device, inode,
// size, last write and status change times to the nanosecond).
//
// A file whose identity is what it was when its digests were taken is not read again. Any
// change of that identity means a new read, and so does doubt: digests taken by reading a file
// written less than two seconds before are used once but not remembered, since a write in the
// same tick of the file system's clock would leave the identity as it was. What the client
// itself wrote and checked (a download moved into place) is remembered as it stands.
//
// Safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a file is as its file system tells: any write, truncation or replacement changes it.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;  // status change: also moved by renames and rights

    bool operator==(const file_identity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
    bool operator!=(const file_identity& other) const { return !(*this == other); }
};

// The identity of the regular file at the path; nothing for anything else.
std::optional<file_identity> identity_of_file(const std::string& path);

struct file_digests {
    std::string md5;  // lower-case hex; empty when the file is missing or cannot be read
    // One MD5 per block, in order (an empty content has none); absent when not taken.
    std::optional<std::vector<std::string>> blocks;
    std::uint64_t size = 0;  // the bytes digested
    // The file the digests describe, the same before and after its bytes were read; absent
    // when it changed meanwhile (or they were not taken from a file).
    std::optional<file_identity> read_as;
};

// Digests of bytes fed in order. The block digests, when asked for, are taken on a helper
// thread while the caller goes on feeding; a content of one block has the whole MD5 as its
// only block digest and costs nothing more.
class content_hasher {
public:
    explicit content_hasher(bool with_blocks);
    ~content_hasher();
    content_hasher(const content_hasher&) = delete;
    content_hasher& operator=(const content_hasher&) = delete;

    void add(const void* bytes, std::size_t length);
    // The digests of everything added; empty digests when the MD5 could not be taken.
    file_digests finish();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The file's digests as its content is now: remembered ones when its identity is unchanged
// (block digests only when they were taken), else one read of the whole file. With
// `with_blocks` the block digests are always part of the answer.
file_digests digests_of_file(const std::string& path, bool with_blocks);

// The remembered digests of the file when its identity is unchanged; nothing is read.
std::optional<file_digests> remembered_digests(const std::string& path);

// What the client has just written and checked, taken before it moves the file into place.
struct content_before_move {
    bool regular = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};
content_before_move mark_before_move(const std::string& path);

// The digests of a file the client moved into place after `mark_before_move`: remembered with
// the file's identity as it is now, unless the file is another one by then or was written
// since (its size, last write or inode differ), or its size is not the digested size.
void remember_moved_content(const std::string& path, const content_before_move& before, file_digests digests);
