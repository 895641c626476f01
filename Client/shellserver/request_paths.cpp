/*
 * Turns request paths into absolute, normalised text, one result for each input in the same order,
 * with an empty string for an empty path or one that cannot be made absolute.
 */
#include "shellserver/request_paths.h"

#include <filesystem>
#include <system_error>

QString normalised_request_path(const QString& path) {
    // An empty field names nothing, not the working folder.
    if (path.isEmpty()) return path;
    std::filesystem::path requested(path.toStdString());
    if (requested.is_relative()) {
        std::error_code error;
        requested = std::filesystem::absolute(requested, error);
        if (error) return QString();
    }
    // "/a/b/../c/" becomes "/a/c/" here, and the loop then drops the last "/"; the size check
    // keeps the root "/" whole.
    std::string normal = requested.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return QString::fromStdString(normal);
}

QStringList normalised_request_paths(const QStringList& paths) {
    QStringList out;
    out.reserve(paths.size());
    for (const QString& path : paths) out << normalised_request_path(path);
    return out;
}
