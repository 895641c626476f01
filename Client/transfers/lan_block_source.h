#pragma once

// The LAN block sharing as the file rebuilding uses it: other clients on the local network are
// asked for the sub-blocks a download still lacks, and the ones they cannot deliver come back
// to be fetched from the platform. Filled at start-up with the process's LAN front
// (lan_manager.h); is_running tells whether sharing runs now. Null: no LAN sharing at all.

#include "transfers/build_destination.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class transfertimer;

// A sub-block wished from the peers.
struct lan_wish {
    std::uint32_t subblock_number = 0;
    std::string md5;
    std::uint32_t length = 0;
};

// A wished sub-block handed back (given up by the LAN) or withdrawn (fetched by HTTP).
struct lan_chunk {
    std::uint32_t subblock_number = 0;
    std::uint32_t length = 0;
};

class lan_block_source {
public:
    virtual ~lan_block_source() = default;

    virtual bool is_running() = 0;

    // Starts asking peers for the wishes; received sub-blocks are written into the destination
    // under its mutex and reported to the timer. False when the LAN refuses the file.
    virtual bool start_file_transfer(std::int64_t file_id, const std::vector<lan_wish>& wishes,
                                     std::uint64_t file_size, build_destination& destination,
                                     transfertimer* timer) = 0;

    // Polls the transfer. False: it stopped. True with a non-empty list: these sub-blocks were
    // given up; with an empty list: nothing is left to wait for; without a list: in progress.
    virtual bool request_chunk(std::int64_t file_id, std::optional<std::vector<lan_chunk>>& given_up) = 0;

    // Peers are no longer asked for that sub-block.
    virtual void take_chunk(std::int64_t file_id, const lan_chunk& chunk) = 0;

    virtual void stop_file_transfer(std::int64_t file_id) = 0;
};
