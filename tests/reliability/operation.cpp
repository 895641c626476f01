#include "operation.h"

#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace reliability {

namespace {

bool at_or_below(const std::string& path, const std::string& top) {
    return !top.empty() && (path == top || path.rfind(top + "/", 0) == 0);
}

// A path and each path it is a conflict copy of, nearest first ("a/n Conflict 17.12.2026
// 06.47.58 Conflict 17.12.2026 06.48.02.txt" -> it, "a/n Conflict 17.12.2026 06.47.58.txt",
// "a/n.txt"): changing a copy changes what the user wrote to any file it was copied from. A
// folder the program set aside under a conflict name carries its files with it, so a file in
// it is also the file at the folder's first name ("d Conflict 25.12.2026 03.56.31/n.txt" ->
// "d/n.txt").
std::vector<std::string> copied_from(std::string path) {
    static const std::regex copy(R"(^(.*) [^/]+ \d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d(\.[^./]*)?$)");
    static const std::regex set_aside_folder(R"( [^/ ]+ \d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d/)");
    std::vector<std::string> chain{path};
    std::smatch parts;
    while (std::regex_match(path, parts, copy)) chain.push_back(path = parts[1].str() + parts[2].str());
    for (std::size_t i = 0, copies = chain.size(); i < copies; ++i) {
        const std::string in_first_folders = std::regex_replace(chain[i], set_aside_folder, "/");
        if (in_first_folders != chain[i]) chain.push_back(in_first_folders);
    }
    return chain;
}

}  // namespace

bool operation::writes_content() const {
    return kind == "file" || kind == "append" || kind == "inplace" || kind == "truncate";
}

bool operation::touches(const std::string& other) const {
    if (side == '-' || kind == "kill" || kind == "folder") return false;
    for (const std::string* own : {&path, &target})
        for (const std::string& source : copied_from(*own))
            if (at_or_below(other, source)) return true;
    return false;
}

namespace {

bool applied(const operation& step) { return step.kind.find("-skipped") == std::string::npos; }

// However many moves cross, the places stay few: a user's file sits in one place at a time.
constexpr std::size_t most_places = 256;

bool moves_or_renames(const operation& step) {
    return step.side != '-' && applied(step) && (step.kind == "rename" || step.kind == "move");
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A change of a path to another: a step's own rename or move, or what two of them make together.
struct carry {
    std::string from;
    std::string to;
};

// A rename on one side and a move on another of the same entry: the entry ends in the move's
// folder under the rename's name, from wherever either side put it.
void add_merged(const operation& one, const operation& other, std::vector<carry>& carries) {
    if (one.side == other.side || one.path != other.path || one.kind == other.kind) return;
    const operation& rename = one.kind == "rename" ? one : other;
    const operation& move = one.kind == "move" ? one : other;
    const std::string folder = parent_of(move.target);
    const std::string merged = (folder.empty() ? std::string() : folder + "/") + name_of(rename.target);
    for (const std::string* place : {&rename.target, &move.target})
        if (*place != merged) carries.push_back({*place, merged});
}

// The write's own path and where the other sides' earlier renames and moves may carry it. Each
// move happened once, so it carries a file once along any one way: moves that cross (a folder
// into the other's place and back) would otherwise nest the file deeper without end.
std::set<std::string> places_of(const std::vector<operation>& journal, std::size_t write) {
    std::vector<carry> moves;
    for (std::size_t earlier = 0; earlier < write; ++earlier) {
        const operation& step = journal[earlier];
        if (!moves_or_renames(step)) continue;
        if (step.side != journal[write].side) moves.push_back({step.path, step.target});
        for (std::size_t before = 0; before < earlier; ++before)
            if (moves_or_renames(journal[before])) add_merged(journal[before], step, moves);
    }
    struct way {
        std::string place;
        std::set<std::size_t> moves_taken;
    };
    std::set<std::string> places{journal[write].path};
    std::vector<way> open{{journal[write].path, {}}};
    while (!open.empty() && places.size() < most_places) {
        const way from = std::move(open.back());
        open.pop_back();
        for (std::size_t move = 0; move < moves.size(); ++move) {
            const carry& step = moves[move];
            if (from.moves_taken.count(move) || !at_or_below(from.place, step.from)) continue;
            way next{step.to + from.place.substr(step.from.size()), from.moves_taken};
            next.moves_taken.insert(move);
            if (places.insert(next.place).second) open.push_back(std::move(next));
            if (places.size() >= most_places) break;
        }
    }
    return places;
}

}  // namespace

bool changed_after(const std::vector<operation>& journal, std::size_t write) {
    const std::set<std::string> places = places_of(journal, write);
    for (std::size_t later = write + 1; later < journal.size(); ++later) {
        if (!applied(journal[later])) continue;
        for (const std::string& place : places)
            if (journal[later].touches(place)) return true;
    }
    return false;
}

bool may_lead_to(const std::vector<operation>& journal, const std::string& path, std::size_t from,
                 std::size_t to) {
    std::set<std::string> places{path};
    for (std::size_t step = from; step < to && step < journal.size(); ++step) {
        const operation& between = journal[step];
        if (!applied(between) || (between.kind != "rename" && between.kind != "move")) continue;
        for (const std::string& place : std::set<std::string>(places))
            if (at_or_below(place, between.path) && places.size() < most_places)
                places.insert(between.target + place.substr(between.path.size()));
    }
    return to < journal.size() && places.count(journal[to].path) != 0;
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
