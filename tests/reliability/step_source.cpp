/*
 * Makes the random steps of a reliability run: faults, pauses, kills during an upload, and changes
 * to files and folders. next() rolls the kind of step and leaves the rest to one helper; only a
 * change looks at the tree of the side it is for. The helpers draw from one generator, so an added
 * or moved draw alters the steps that follow for the same seed. Changes and the big file of a kill
 * take their ids from one counter.
 */
#include "step_source.h"

#include <iterator>

namespace reliability {

namespace {

// These patterns are pasted into JSON strings as they stand, so one with a quote or a backslash
// would have to be escaped for JSON first.
constexpr const char* api_paths = "/api/.*";
constexpr const char* upload_paths = "/api/(sync/upload/.*|file/[0-9]+/upload)";
constexpr const char* download_paths = "/api/file/[0-9]+/download";

// The top folder "" has depth 0, "a" has 1 and "a/b" has 2.
int depth_of(const std::string& path) {
    if (path.empty()) return 0;
    int depth = 1;
    for (char c : path) depth += c == '/';
    return depth;
}

// An empty parent is the top folder; adding the slash there would give "/a", which matches no path
// in a tree.
std::string joined(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives an empty string for an entry of the top folder, which joined() takes as that folder again.
std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// The seed fills the bits above the lowest 20: seed 3 starts at 3145728, so its first id is
// 3145729. The cast comes before the shift so that seeds from 4096 up do not overflow 32 bits.
step_source::step_source(unsigned seed) : rng_(seed), next_id_(std::uint64_t(seed) << 20) {}

// Needs a count of at least 1, so a caller checks first that its list is not empty.
int step_source::pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng_); }

int step_source::between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

// Of 100 rolls, 7 give a fault, 3 a kill, 12 a pause and 78 a change. A change falls on A or B
// four times in ten each, on P twice.
std::vector<operation> step_source::next(const std::function<tree(char side)>& view) {
    const int roll = pick(100);
    if (roll < 7) return {fault()};
    if (roll < 10) return kill_during_transfer();
    if (roll < 22) return {pause()};
    const int who = pick(10);
    const char side = who < 4 ? 'A' : who < 8 ? 'B' : 'P';
    return {change(side, view(side))};
}

operation step_source::fault() {
    operation step;
    step.kind = "fault";
    switch (pick(4)) {
    case 0:
        step.fault = std::string(R"({"path":")") + api_paths + R"(","status":)" +
                     std::to_string(500 + pick(2) * 2 + pick(2)) + R"(,"times":)" + std::to_string(between(1, 3)) + "}";
        break;
    case 1:
        step.fault = std::string(R"({"path":")") + api_paths + R"(","close":true,"times":)" +
                     std::to_string(between(1, 2)) + "}";
        break;
    case 2:
        step.fault = std::string(R"({"method":"PUT","path":")") + upload_paths + R"(","cut_request":)" +
                     std::to_string(between(1, 200000)) + R"(,"times":1})";
        break;
    default:
        step.fault = std::string(R"({"method":"GET","path":")") + download_paths + R"(","cut_reply":)" +
                     std::to_string(between(1, 200000)) + R"(,"times":1})";
        break;
    }
    return step;
}

// The order matters: the stall is set before the file whose upload it holds, and the pause leaves
// the side time to begin that upload before its kill.
std::vector<operation> step_source::kill_during_transfer() {
    const char side = pick(2) ? 'A' : 'B';
    operation stall;
    stall.kind = "fault";
    // The upload is held open, so the kill lands while it is in flight.
    stall.fault = std::string(R"({"method":"PUT","path":")") + upload_paths + R"(","stall":4,"times":1})";
    operation big;
    big.side = side;
    big.kind = "file";
    big.path = "big " + std::to_string(pick(4)) + ".bin";
    big.id = ++next_id_;
    big.size = static_cast<std::size_t>(between(1 << 20, 3 << 20));
    operation wait;
    wait.kind = "pause";
    wait.millis = between(500, 2500);
    operation kill;
    kill.side = side;
    kill.kind = "kill";
    kill.millis = between(200, 4000);
    return {stall, big, wait, kill};
}

operation step_source::pause() {
    operation step;
    step.kind = "pause";
    const int roll = pick(8);
    // Shorter than the engine's idle pause, longer than its settle pause, now and then longer
    // than its pause after an unavailable platform.
    step.millis = roll < 6 ? between(20, 400) : roll < 7 ? between(5500, 7000) : between(10500, 11500);
    return step;
}

// The top folder is in the list from the start, so pick() has something to choose from even in an
// empty tree.
std::string step_source::folder_in(const tree& view, int deepest) {
    std::vector<std::string> folders{""};
    for (const auto& folder : view.folders)
        if (depth_of(folder) <= deepest) folders.push_back(folder);
    return folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
}

operation step_source::change(char side, const tree& view) {
    operation step;
    step.side = side;
    step.id = ++next_id_;
    std::vector<std::string> files;
    for (const auto& entry : view.files) files.push_back(entry.first);
    std::vector<std::string> entries(files);
    entries.insert(entries.end(), view.folders.begin(), view.folders.end());
    auto any_of = [&](const std::vector<std::string>& list) {
        return list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))];
    };
    // The names come from small pools, n0 to n9 and doc 0 to doc 5, so that the sides often meet
    // on the same path.
    auto new_file_name = [&] {
        return pick(3) ? "n" + std::to_string(pick(10)) + ".txt" : "doc " + std::to_string(pick(6)) + ".bin";
    };
    auto new_folder_name = [&] { return "dir" + std::to_string(pick(5)); };

    const int roll = pick(100);
    // A branch whose list is empty passes its roll down the chain: in an empty tree a roll below
    // 68 makes a folder, and the others make a file.
    if (roll < 14 && !files.empty()) {
        step.kind = side == 'P' ? "file" : "append";
        step.path = any_of(files);
        step.size = static_cast<std::size_t>(between(28, 6000));
    } else if (roll < 24 && !files.empty()) {
        step.kind = side == 'P' ? "file" : "inplace";
        step.path = any_of(files);
        step.size = static_cast<std::size_t>(between(28, 30000));
    } else if (roll < 31 && !files.empty()) {
        step.kind = side == 'P' ? "file" : "truncate";
        step.path = any_of(files);
        step.size = static_cast<std::size_t>(between(28, 30000));
    } else if (roll < 41 && !entries.empty()) {
        step.kind = "rename";
        step.path = any_of(entries);
        const bool folder = view.folders.count(step.path) != 0;
        step.target = joined(parent_of(step.path), folder ? new_folder_name() : new_file_name());
    } else if (roll < 50 && !entries.empty()) {
        step.kind = "move";
        step.path = any_of(entries);
        const std::string destination = folder_in(view, 1);
        step.target = joined(destination, name_of(step.path));
    } else if (roll < 59 && !entries.empty()) {
        step.kind = "delete";
        // One time in five a folder is chosen if there is one, so folders go more often than their
        // number alone would bring.
        step.path = pick(5) ? any_of(entries) : view.folders.empty() ? any_of(entries) : *std::next(
            view.folders.begin(), pick(static_cast<int>(view.folders.size())));
    } else if (roll < 68) {
        step.kind = "folder";
        step.path = joined(folder_in(view, 1), new_folder_name());
    } else {
        step.kind = "file";
        step.path = joined(folder_in(view, 2), new_file_name());
        step.size = static_cast<std::size_t>(pick(10) ? between(28, 20000) : between(200000, 1500000));
    }
    // A move into itself, or onto a name already there, is not a change a user can make.
    if ((step.kind == "move" || step.kind == "rename") &&
        (step.target == step.path || step.target.rfind(step.path + "/", 0) == 0 || view.files.count(step.target) ||
         view.folders.count(step.target))) {
        // The step becomes a short pause but keeps the id it took.
        step.kind = "pause";
        step.side = '-';
        step.path.clear();
        step.target.clear();
        step.millis = between(20, 400);
    }
    return step;
}

}  // namespace reliability
