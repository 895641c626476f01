#include "filesystem/record_paths.h"

#include "filesystem/symbolic_links.h"

#include <filesystem>

namespace {

std::string normalised(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

}  // namespace

std::optional<std::string> path_inside_folder(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.empty() || folder.front() != '/' || path.front() != '/' ||
        path.find('\0') != std::string::npos)
        return std::nullopt;
    const std::string top = normalised(folder);
    const std::string normal = normalised(path);
    const std::string prefix = top == "/" ? top : top + "/";
    if (normal.size() <= prefix.size() || normal.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (passes_through_link(top, normal)) return std::nullopt;
    return normal;
}

bool is_single_local_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}
