#pragma once

// The network interface LAN block sharing uses: the one it joins its multicast group on, sends
// multicast from, and (for broadcast) binds its sending socket to, named by one of its IPv4
// addresses.
//
// Differences from Windows: none by default (empty: the system's default interface, as
// there). Test knob: tests pick the loopback interface, where a group can be joined and
// broadcast received without any network, and where nothing they send leaves the machine.

#include <string>

namespace plat {

// Empty when the system's default interface is used.
std::string lan_interface_address();

// Test knob: the interface's IPv4 address.
void set_lan_interface_address(const std::string& ipv4_address);

}  // namespace plat
