#pragma once

// The actions of a block plan. `position` is always a byte offset in the local file and the
// number of a copy always counts in the remote file: an upload tells the platform to copy its
// old block or sub-block into the new version at `position`; a download copies from the local
// file at `position` into the numbered place of the new version.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class blockactionbase {
public:
    enum action_kind { add_block = 0, copy_master_block = 1, copy_subblock = 2 };

    explicit blockactionbase(std::uint64_t action_position) : position(action_position) {}
    virtual ~blockactionbase() = default;
    virtual int kind() const = 0;

    std::uint64_t position;
};

// Bytes [position, position + length - 1] of the new version travel. In a download plan `md5`
// is the expected MD5 of that sub-block; in an upload plan it is empty.
class baaddblock : public blockactionbase {
public:
    baaddblock(std::uint64_t action_position, std::uint32_t byte_length, std::string expected_md5 = {})
        : blockactionbase(action_position), length(byte_length), md5(std::move(expected_md5)) {}
    int kind() const override { return add_block; }

    std::uint32_t length;
    std::string md5;
};

// The 1 MiB block at `position` of the local file equals block `block_index` of the remote file.
class bacopymasterblock : public blockactionbase {
public:
    bacopymasterblock(std::uint64_t action_position, std::uint32_t remote_block)
        : blockactionbase(action_position), block_index(remote_block) {}
    int kind() const override { return copy_master_block; }

    std::uint32_t block_index;
};

// The 64 KiB at `position` of the local file equal sub-block `subblock_number` of the remote file.
class bacopysubblock : public blockactionbase {
public:
    bacopysubblock(std::uint64_t action_position, std::uint32_t remote_subblock)
        : blockactionbase(action_position), subblock_number(remote_subblock) {}
    int kind() const override { return copy_subblock; }

    std::uint32_t subblock_number;
};

using block_plan = std::vector<std::unique_ptr<blockactionbase>>;

// Plan order: every copy before every add; within each group by position.
bool block_action_before(const std::unique_ptr<blockactionbase>& a,
                         const std::unique_ptr<blockactionbase>& b);
void sort_plan(block_plan& plan);
