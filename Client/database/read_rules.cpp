#include "database/read_rules.h"

#include <locale>
#include <sstream>

namespace read_rules {

bool parse_int32(const std::string& text, std::int32_t& out) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::int32_t value = 0;
    in >> value;
    if (in.fail())
        return false;
    out = value;
    return true;
}

bool parse_double(const std::string& text, double& out) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    if (in.fail())
        return false;
    out = value;
    return true;
}

}  // namespace read_rules
