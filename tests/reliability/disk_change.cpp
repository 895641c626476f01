/*
 * Carries out one journal step on the real files below a device's root and reports whether it took
 * effect. Folder, delete, rename and move steps return early; the writing steps go on to record
 * the file's MD5 before and after, which tells the caller whether the content changed.
 */
#include "disk_change.h"

#include "content.h"

#include "core/digests.h"
#include "support/files.h"

#include <QCryptographicHash>

#include <filesystem>
#include <fstream>

namespace reliability {

namespace {

namespace fs = std::filesystem;

std::string md5_of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

// The path itself and, for a folder, everything below it.
std::size_t entries_at(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return 0;
    std::size_t count = 1;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

}  // namespace

bool apply_on_disk(const std::string& root, const operation& step, written_file& written) {
    const fs::path path = fs::u8path(root + "/" + step.path);
    std::error_code error;
    // create_directories returns false for a folder that is already there, which still counts as
    // done.
    if (step.kind == "folder") return fs::create_directories(path, error) || fs::is_directory(path, error);
    if (step.kind == "delete") {
        if (!fs::exists(path, error)) return false;
        const std::size_t before = entries_at(path);
        fs::remove_all(path, error);
        // Cut short (the client wrote into the folder meanwhile), a deletion still removed what it
        // reached: the user deleted that.
        return !error || entries_at(path) < before;
    }
    if (step.kind == "rename" || step.kind == "move") {
        const fs::path target = fs::u8path(root + "/" + step.target);
        // The target is checked first because a rename can silently replace an existing file.
        if (!fs::exists(path, error) || fs::exists(target, error) || !fs::is_directory(target.parent_path(), error))
            return false;
        fs::rename(path, target, error);
        return !error;
    }
    if (!fs::is_directory(path.parent_path(), error)) return false;
    if (step.kind == "file") {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << make_content(step.id, step.size);
    } else {
        if (!fs::is_regular_file(path, error)) return false;
        const std::string old = kestro_test::read_file(path.u8string());
        written.md5_before = md5_of(old);
        if (step.kind == "append") {
            // make_content numbers its chunks up from id << 12, so 0xfff takes the far end of this
            // step's own range: step 7 appends chunk 32767, while its contents start at 28672.
            std::ofstream(path, std::ios::binary | std::ios::app) << make_chunk((step.id << 12) | 0xfff, step.size);
        } else if (step.kind == "inplace") {
            // Same length, written over the old bytes without truncating the file.
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            // An empty file grows to 28 bytes here, the least a chunk can have.
            out << make_content(step.id, std::max(old.size(), chunk_header_size));
        } else if (step.kind == "truncate") {
            // The remainder lies between 0 and the old length, and whole_prefix lowers it to a
            // chunk boundary so the file still reads as whole. For 1000 bytes in one chunk, size
            // 12293 gives 281 and cuts to 0; size 1000 leaves the file unchanged.
            fs::resize_file(path, whole_prefix(old, step.size % (old.size() + 1)), error);
            if (error) return false;
        }
    }
    written.md5_after = md5_of_file(path.u8string());
    return !written.md5_after.empty();
}

}  // namespace reliability
