/*
 * Reads a local folder into a tree and lists how two trees differ. Paths are kept relative to the
 * root, so trees of different folders can be compared.
 */
#include "tree.h"

#include "core/digests.h"
#include "filesystem/name_filters.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace reliability {

tree local_tree(const std::string& root) {
    tree result;
    QDirIterator it(QString::fromStdString(root), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        if (is_ignored_name_local(path)) continue;
        // Cuts the root and the slash after it: "/t/a/b.txt" under "/t/a" gives "b.txt". The root
        // must therefore come without a slash at its end.
        const std::string relative = path.substr(root.size() + 1);
        if (it.fileInfo().isDir())
            result.folders.insert(relative);
        else
            result.files[relative] = md5_of_file(path);
    }
    return result;
}

// Equal trees give an empty text. A path that is a folder left and a file right shows twice, as "-
// a/" and "+ a".
std::string tree_difference(const tree& left, const tree& right) {
    std::string text;
    for (const auto& folder : left.folders)
        if (!right.folders.count(folder)) text += "- " + folder + "/\n";
    for (const auto& folder : right.folders)
        if (!left.folders.count(folder)) text += "+ " + folder + "/\n";
    for (const auto& [path, md5] : left.files) {
        const auto other = right.files.find(path);
        if (other == right.files.end())
            text += "- " + path + "\n";
        else if (other->second != md5)
            text += "~ " + path + "\n";
    }
    for (const auto& entry : right.files)
        if (!left.files.count(entry.first)) text += "+ " + entry.first + "\n";
    return text;
}

}  // namespace reliability
