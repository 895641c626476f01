#pragma once

// Joins URL or path elements with one separator between each two: a doubled separator at the
// joint is reduced to one, a missing one added. Nothing is encoded; each element is taken as
// it stands.

#include <string>

class urlpath {
public:
    explicit urlpath(std::string separator = "/") : separator_(std::move(separator)) {}

    urlpath& append(const std::string& element);
    const std::string& path() const { return path_; }

private:
    std::string separator_;
    std::string path_;
};
