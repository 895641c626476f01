#pragma once

// The seeded source of steps. It looks at a side's tree when it picks what to change, so the
// same seed gives the same run only while the devices sync alike; the journal of the steps
// taken is what replays a run exactly.

#include "operation.h"
#include "tree.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace reliability {

class step_source {
public:
    explicit step_source(unsigned seed);

    // The next steps: usually one; a kill comes after the transfer it is meant to cut.
    std::vector<operation> next(const std::function<tree(char side)>& view);

private:
    int pick(int count);
    int between(int low, int high);
    operation fault();
    std::vector<operation> kill_during_transfer();
    operation pause();
    operation change(char side, const tree& view);
    std::string folder_in(const tree& view, int deepest);

    std::mt19937 rng_;
    std::uint64_t next_id_;
};

}  // namespace reliability
