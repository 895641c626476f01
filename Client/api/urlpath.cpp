/*
 * Joins by comparing both sides of the joint: the path changes only when both or neither carry the
 * separator.
 */
#include "api/urlpath.h"

namespace {

bool starts_with(const std::string& text, const std::string& piece) {
    return !piece.empty() && text.compare(0, piece.size(), piece) == 0;
}

bool ends_with(const std::string& text, const std::string& piece) {
    return !piece.empty() && text.size() >= piece.size() &&
           text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
}

}  // namespace

urlpath& urlpath::append(const std::string& element) {
    const bool ends = ends_with(path_, separator_);
    const bool starts = starts_with(element, separator_);
    // "a/" and "/b" lose one slash, "a" and "b" gain one. An empty element still adds the
    // separator: "a" becomes "a/".
    if (!path_.empty() && ends == starts) {
        if (ends)
            path_.erase(path_.size() - separator_.size());
        else
            path_ += separator_;
    }
    path_ += element;
    return *this;
}
