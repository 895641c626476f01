#pragma once

// The network interface LAN block sharing uses: the one it joins its multicast group on, sends
// multicast from, and (for broadcast) binds its sending socket to, named by one of its IPv4
// addresses.
//
// Differences from Windows: none by default (empty: the system's default interface, as
// there). A program started with KESTRO_LAN_INTERFACE set to an interface's IPv4 address uses
// that interface instead. Tests pick the loopback interface (the knob below in their own
// process, the variable in the programs they start), where a group can be joined and broadcast
// received without any network, and where nothing they send leaves the machine.

#include <string>

namespace plat {

// The knob's address when set, else KESTRO_LAN_INTERFACE's; empty when the system's default
// interface is used.
std::string lan_interface_address();

// Test knob: the interface's IPv4 address.
void set_lan_interface_address(const std::string& ipv4_address);

}  // namespace plat
