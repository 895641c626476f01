#pragma once

#include <string>

// Takes a UTF-8 URL apart (tolerant parsing). The port is the URL's own, else 80 for "http",
// 443 for "https" and 0 for any other scheme; the path is fully decoded. An invalid URL
// answers false and leaves the outputs untouched.
bool split_url(const std::string& url, std::string& scheme, std::string& host, int& port,
               std::string& path);
