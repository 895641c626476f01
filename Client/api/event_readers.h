#pragma once

// Readers of the event pages: the events of a page as RemoteEventEntity records with their
// type, and the number to ask for next.

#include "api/model/remoteevententity.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jsonparsing {

// The page's events in order (events numbered 0 are dropped) and, in `resume`, its "resume"
// number or 0 when there is none. A reply that is not an object with an "events" array gives
// no events, a FATAL line, and leaves `resume` untouched.
std::vector<std::unique_ptr<RemoteEventEntity>> get_events_list(const std::string& reply,
                                                                std::uint64_t& resume);

// One event object; its type from the action and the object type (an unknown pair gives 34
// and a FATAL line). Ids are read as 64-bit integers.
RemoteEventEntity get_node_event_infos(const rapidjson::Value& object);

}  // namespace jsonparsing
