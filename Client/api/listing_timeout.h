#pragma once

// Folder listings and the folder path and field reads run under their own adaptive time-out:
// it starts from the client's listing time-out, grows by 120 s after each time-out up to
// 600 s, and the value it reached becomes the client's listing time-out for the next listing.
// The client's ordinary time-out settings are put back afterwards.

class apifunctions;

class listing_timeout_scope {
public:
    explicit listing_timeout_scope(apifunctions& api);
    ~listing_timeout_scope();
    listing_timeout_scope(const listing_timeout_scope&) = delete;
    listing_timeout_scope& operator=(const listing_timeout_scope&) = delete;

private:
    apifunctions& api_;
    int timeout_ = 0;
    int step_ = 0;
    int max_ = 0;
};
