/*
 * Looks up a node's named child, making it on demand.
 */
#include "shellserver/state_node.h"

state_node& state_node::child(const std::string& name) {
    auto& slot = children[name];
    if (!slot) slot = std::make_unique<state_node>();
    return *slot;
}
