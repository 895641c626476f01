/*
 * Copies a folder tree to a new place and removes one, reporting failures through the return value
 * and the log. copy_directory checks both paths and creates the top folder, then copy_tree fills
 * it, calling itself for subfolders. The two functions are independent: a failed copy removes
 * nothing.
 */
#include "gui/messages/folder_copy.h"

#include "core/logger.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

void log_incorrect_paths() { log_debug("[OMW] OMoveWindow: Incorrect paths for moving directory"); }

void log_failure(const boost::system::error_code& error) { log_debug_string(error.message()); }

// The destination inside the source would copy itself for ever.
bool lies_inside(const fs::path& folder, const fs::path& candidate) {
    boost::system::error_code error;
    const fs::path base = fs::weakly_canonical(folder, error);
    if (error) return false;
    // The destination need not exist yet, so weakly_canonical resolves the part that does and
    // normalises the rest.
    const fs::path other = fs::weakly_canonical(candidate, error);
    if (error) return false;
    auto b = base.begin();
    auto o = other.begin();
    // Compares whole path elements, not characters: with /a/b as the folder, /a/b/c and /a/b
    // itself count as inside, while /a/bc does not.
    for (; b != base.end(); ++b, ++o) {
        if (o == other.end() || *b != *o) return false;
    }
    return true;
}

// Expects the destination folder to exist already; both callers create it first.
bool copy_tree(const fs::path& source, const fs::path& destination) {
    boost::system::error_code error;
    fs::directory_iterator it(source, error);
    if (error) {
        log_failure(error);
        return false;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is caught by the test after it.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path target = destination / it->path().filename();
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, error);
        } else if (fs::is_directory(status)) {
            // False without an error means the folder was already there; it is refused rather than
            // merged into.
            if (!fs::create_directory(target, error) && !error) {
                log_incorrect_paths();
                return false;
            }
            // The nested call has already logged its failure, so it is not logged again.
            if (!error && !copy_tree(it->path(), target)) return false;
        } else {
            fs::copy_file(it->path(), target, fs::copy_options::none, error);
        }
        if (error) break;
    }
    if (error) {
        log_failure(error);
        return false;
    }
    return true;
}

}  // namespace

bool copy_directory(const std::string& source, const std::string& destination) {
    logger::instance()->log("Source path : " + source, loglevel::debug);
    logger::instance()->log("Destination path : " + destination, loglevel::debug);
    const fs::path from(source);
    const fs::path to(destination);
    boost::system::error_code error;
    // The status is that of the entry itself, so a link to a folder is refused as a source.
    const fs::file_status from_status = fs::symlink_status(from, error);
    if (error || !fs::is_directory(from_status)) {
        log_incorrect_paths();
        return false;
    }
    const bool exists = fs::exists(fs::symlink_status(to, error));
    if (exists || lies_inside(from, to)) {
        log_incorrect_paths();
        return false;
    }
    // Looking up a missing destination, the normal case, can leave an error behind.
    error.clear();
    if (!fs::create_directory(to, error)) {
        if (error) log_failure(error);
        log_incorrect_paths();
        return false;
    }
    return copy_tree(from, to);
}

// Links inside are removed as links, their targets untouched. A folder that does not exist counts
// as success.
bool remove_directory(const std::string& folder) {
    boost::system::error_code error;
    fs::remove_all(fs::path(folder), error);
    if (error) {
        logger::instance()->log("[OMW] OMoveWindow : suppression incomplete de \"" + folder + "\" : " +
                                    error.message(),
                                loglevel::error);
        return false;
    }
    return true;
}
