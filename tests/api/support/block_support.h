#pragma once

// The fixture of the block-transfer tests: a signed-in client of a fresh emulator, the engine's
// seams filled with doubles (task 1 rooted at a local folder, the remote root at alice's root),
// and helpers to put contents on the platform and read what the emulator received.

#include "api/model/fileinfo.h"
#include "api/model/tessalyexception.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"
#include "api/support/transfer_doubles.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace api_test {

class BlockTransferTest : public CallTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A local file of the task (its folders made), and its path.
    std::string local_file(const std::string& name, const std::string& content);
    std::string local_path(const std::string& name) const { return local_root + "/" + name; }
    // The content as the platform's file `name` in the folder (a new version when it exists).
    std::unique_ptr<FileInfo> put_remote(std::int64_t folder, const std::string& name, const std::string& content);
    // The platform's current content of the file.
    std::string remote_content(std::int64_t file_id);
    // The Range headers of the ranged downloads since the log was cleared, in order.
    std::vector<std::string> range_headers();
    // "METHOD /path" of every request since the log was cleared (queries dropped).
    std::vector<std::string> calls();

    transfer_doubles doubles;
    std::string local_root;
    std::string scratch;
};

inline constexpr std::size_t MiB = 1 << 20;
inline constexpr std::size_t sub_block = 1 << 16;

// The MD5 text of the content.
std::string md5(const std::string& content);

// Content helpers: `size` pseudo-random bytes; the same with bytes replaced at `at`.
std::string random_content(std::size_t size, unsigned seed);
std::string patched(std::string content, std::size_t at, const std::string& bytes);

// The functions the exception passed through, first to last.
std::list<std::string> call_stack(const tessalyexception& e);

// The conflict-copy suffix of that second in the current catalogue: "Conflict dd.mm.yyyy hh.mm.ss".
std::string conflict_suffix_at(std::time_t second);

}  // namespace api_test
