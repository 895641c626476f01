/*
 * Orders a block plan with copies before adds, each group by position; encode_copy_actions depends
 * on this order because it stops at the first add.
 */
#include "transfers/block_actions.h"

#include <algorithm>

bool block_action_before(const std::unique_ptr<blockactionbase>& a,
                         const std::unique_ptr<blockactionbase>& b) {
    const bool a_copies = a->kind() != blockactionbase::add_block;
    const bool b_copies = b->kind() != blockactionbase::add_block;
    if (a_copies != b_copies) return a_copies;
    return a->position < b->position;
}

void sort_plan(block_plan& plan) { std::sort(plan.begin(), plan.end(), block_action_before); }
