#include "api/upload_caches.h"

#include "core/logger.h"
#include "core/win32file.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

namespace {

std::mutex folder_mutex;
std::string folder_area;  // the working area the folder below was made in
std::string folder_made;
// The cache files that may be in that folder: those it held when this program came to it and
// those written since. Only this program writes there, so a file sent whole, which writes none,
// has none to remove and costs no call to the system.
std::unordered_set<std::string> may_exist;
std::atomic<int> makes{0};
std::atomic<int> written{0};

// Added to what is known, never in place of it: a thread may have just noted a file it is about
// to write.
void note_files_in(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(std::filesystem::u8path(folder), error), end;
         !error && entry != end; entry.increment(error))
        may_exist.insert(folder + entry->path().filename().u8string());
}

// The uploads folder of the working area in use; made when that area is new here, or when
// `again` says a write found it gone.
std::string uploads_folder(bool again) {
    const std::string area = genericfilesystem::get_temp_folder();
    std::lock_guard<std::mutex> lock(folder_mutex);
    if (again || folder_made.empty() || area != folder_area) {
        folder_made = get_uploads_folder();
        folder_area = area;
        note_files_in(folder_made);
        ++makes;
    }
    return folder_made;
}

void note_written(const std::string& path) {
    std::lock_guard<std::mutex> lock(folder_mutex);
    may_exist.insert(path);
}

bool write_once(const std::string& path, const std::uint8_t* first, std::size_t first_length,
                const std::uint8_t* second, std::size_t second_length) {
    win32file file;
    if (!file.open(path, win32file::access_write, win32file::share_none, win32file::create_always)) return false;
    bool written = true;
    for (const auto& [data, length] : {std::pair{first, first_length}, std::pair{second, second_length}}) {
        if (length == 0) continue;
        auto count = static_cast<std::uint32_t>(length);
        written = written && file.write(data, &count) && count == length;
    }
    return file.close() && written;
}

bool write_whole(const std::string& path, const std::uint8_t* first, std::size_t first_length,
                 const std::uint8_t* second, std::size_t second_length) {
    ++written;
    // Before the write: one that fails may still leave part of the file.
    note_written(path);
    if (write_once(path, first, first_length, second, second_length)) return true;
    const std::string folder = genericfilesystem::parent_path_utf8(path);
    if (genericfilesystem::is_directory_utf8(folder)) return false;
    uploads_folder(true);
    note_written(path);
    return write_once(path, first, first_length, second, second_length);
}

void delete_if_present(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(folder_mutex);
        if (may_exist.erase(path) == 0) return;
    }
    std::error_code error;
    if (!std::filesystem::remove(std::filesystem::u8path(path), error) && error) {
        logger::instance()->log("[FS] fina=\"" + path + "\" cache d'envoi non supprime : " + error.message(),
                                loglevel::error);
        // Still there: a later removal tries again.
        note_written(path);
    }
}

}  // namespace

upload_caches::upload_caches(const std::string& key) {
    const std::string folder = uploads_folder(false);
    header_path = folder + key + "_h";
    offsets_path = folder + key + "_o";
}

bool upload_caches::write_header(const byte_buffer& header, const byte_buffer* copy_actions) const {
    return write_whole(header_path, header.data(), header.size(), copy_actions ? copy_actions->data() : nullptr,
                       copy_actions ? copy_actions->size() : 0);
}

bool upload_caches::write_offsets(const std::string& text) const {
    return write_whole(offsets_path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr, 0);
}

void upload_caches::remove() const {
    remove_header();
    delete_if_present(offsets_path);
}

void upload_caches::remove_header() const { delete_if_present(header_path); }

int upload_caches::folder_makes() { return makes.load(); }

int upload_caches::files_written() { return written.load(); }
