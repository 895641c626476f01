#include "shellserver/state_node.h"

state_node::state_node(const state_node& other)
    : state(other.state), lockstate(other.lockstate), stored(other.stored), notified(other.notified) {
    for (const auto& [name, child_node] : other.children)
        children.emplace(name, std::make_unique<state_node>(*child_node));
}

state_node& state_node::child(const std::string& name) {
    auto& slot = children[name];
    if (!slot) slot = std::make_unique<state_node>();
    return *slot;
}
