#pragma once

// The parts of Boost.Asio LAN block sharing uses. GCC's optimiser reports possible null
// dereferences inside Asio's own scheduler code, which the system-header exemption does not
// cover; they are silenced for these headers only.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#pragma GCC diagnostic pop
