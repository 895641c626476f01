#include "api/upload_caches.h"

#include "core/win32file.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"

namespace {

bool write_whole(const std::string& path, const std::uint8_t* first, std::size_t first_length,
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

void delete_if_present(const std::string& path) {
    if (genericfilesystem::exists_utf8(path)) genericfilesystem::delete_fle_or_folder_utf8(path, false, false);
}

}  // namespace

upload_caches::upload_caches(const std::string& key) {
    const std::string folder = get_uploads_folder();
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
