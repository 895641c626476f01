#include "operation.h"

#include <sstream>
#include <vector>

namespace reliability {

namespace {

bool at_or_below(const std::string& path, const std::string& top) {
    return !top.empty() && (path == top || path.rfind(top + "/", 0) == 0);
}

}  // namespace

bool operation::writes_content() const {
    return kind == "file" || kind == "append" || kind == "inplace" || kind == "truncate";
}

bool operation::touches(const std::string& other) const {
    if (side == '-' || kind == "kill" || kind == "folder") return false;
    return at_or_below(other, path) || at_or_below(other, target);
}

std::string operation::line() const {
    std::ostringstream out;
    out << side << '\t' << kind << '\t' << path << '\t' << target << '\t' << id << '\t' << size << '\t' << millis
        << '\t' << fault;
    return out.str();
}

bool operation::parse(const std::string& line, operation& out) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 8 || fields[0].size() != 1) return false;
    try {
        out.side = fields[0][0];
        out.kind = fields[1];
        out.path = fields[2];
        out.target = fields[3];
        out.id = std::stoull(fields[4]);
        out.size = static_cast<std::size_t>(std::stoull(fields[5]));
        out.millis = std::stoi(fields[6]);
        out.fault = fields[7];
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace reliability
