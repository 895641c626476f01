#pragma once

// Inside the transport: one queued request and the local file that feeds or receives its body,
// with the built-in callbacks that libcurl calls for them. Only curl_client and its tests use
// this header.

#include "core/win32file.h"

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

// The local file side of a request, streamed through a 20,000-byte staging buffer.
class transfer_file {
public:
    static constexpr std::uint32_t buffer_size = 20000;
    // Marks a buffer that holds nothing to use (to refill before reading, or just written out).
    static constexpr std::uint32_t empty_mark = buffer_size + 1;

    ~transfer_file() { close(); }

    // Read access, the file must exist; size taken from the file system.
    bool open_for_reading(const std::string& path);
    // Write access, created or truncated.
    bool open_for_writing(const std::string& path);
    void close();

    bool reading() const { return reading_; }
    bool writing() const { return writing_; }
    std::uint64_t size() const { return size_; }

    // Up to `wanted` bytes of the file into `out`; -1 when a read fails.
    std::int64_t read(char* out, std::size_t wanted);
    // Stages the bytes and writes full buffers out; false when a write fails.
    bool write(const char* data, std::size_t length);
    // Writes out what the buffer still holds; false when the write fails.
    bool flush();
    // CURL_SEEKFUNC_OK, or CURL_SEEKFUNC_CANTSEEK (writing, out of range, failed move).
    int seek(curl_off_t offset, int origin);

private:
    bool write_out(const char* data, std::size_t length);
    // Bytes already handed to the reader.
    std::uint64_t delivered() const;

    bool reading_ = false;
    bool writing_ = false;
    std::string path_;
    win32file handle_;
    bool open_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t file_offset_ = 0;  // where the handle stands
    bool at_end_ = false;
    std::array<char, buffer_size> buffer_{};
    std::uint32_t position_ = empty_mark;
    std::uint32_t filled_ = 0;
};

// Where a seek of libcurl's kind lands in a body of `size` bytes read up to `current`; false
// when it falls outside (from the start: below the size; from the end: 0 or back).
bool seek_target(curl_off_t size, curl_off_t current, curl_off_t offset, int origin,
                 curl_off_t& target);

struct curl_request {
    enum : int { made = 0, running = 1, completed = 2, failed = 3 };

    ~curl_request();

    int id = 0;
    CURL* handle = nullptr;
    int state = made;
    std::optional<int> result;  // libcurl's result code, when one was recorded
    long system_error = 0;      // the system's error number of a failed connection
    curl_slist* header_list = nullptr;
    std::string body;  // request body from memory
    bool has_body = false;
    std::uint64_t body_position = 0;
    std::list<std::string> reply_headers;
    std::string reply_body;
    std::uint64_t reply_limit = 0;  // the most bytes reply_body may hold
    bool over_limit = false;        // the reply was longer: the transfer was stopped
    int status = 0;
    transfer_file* file = nullptr;  // owned
    std::string origin;                     // the server of an HTTPS request, else empty
    char error_text[CURL_ERROR_SIZE] = {};  // libcurl's words for a failure
};

// Built-in callbacks; their data is the curl_request.
namespace curl_builtin {
std::size_t header(char* data, std::size_t size, std::size_t count, void* request);
std::size_t write(char* data, std::size_t size, std::size_t count, void* request);
std::size_t read(char* buffer, std::size_t size, std::size_t count, void* request);
int seek(void* request, curl_off_t offset, int origin);
int progress(void* request, curl_off_t download_total, curl_off_t downloaded,
             curl_off_t upload_total, curl_off_t uploaded);
// Adds the certificates and revocation lists of the embedded bundle to an OpenSSL X509_STORE;
// false when the bundle cannot be read.
bool add_embedded_bundle(void* x509_store);
}  // namespace curl_builtin
