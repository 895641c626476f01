#pragma once

// The calls of apifunctions are grouped in families, one header and source each; apifunctions
// derives from every family, so `client.get_folder_tree(...)` reads as one class. A family is
// never used on its own: api() is the client it belongs to.

class apifunctions;

template <class Family>
class api_call_family {
protected:
    api_call_family() = default;
    apifunctions& api() { return static_cast<apifunctions&>(static_cast<Family&>(*this)); }
};
