/*
 * Prepares tests that move file content between a local folder and the emulator. SetUp signs in
 * through CallTest, makes two temporary folders, roots the scripted tree at one of them and
 * installs the doubles as seams. A test then places contents with local_file and put_remote, and
 * checks the outcome with remote_content or with the request log that range_headers and calls
 * read. The free functions build contents and the texts to compare with.
 */
#include "api/support/block_support.h"

#include "api/model/folderinfo.h"
#include "core/digests.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "transfers/busy_paths_registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

namespace api_test {

void BlockTransferTest::SetUp() {
    CallTest::SetUp();
    // The log lines are checked with their catalogue texts.
    translations::instance()->load();
    local_root = kestro_test::make_temp_dir("sync");
    scratch = kestro_test::make_temp_dir("scratch");
    doubles.trees->root = local_root;
    doubles.trees->remote_root_id = root;
    doubles.trees->folder_ids[local_root] = root;
    // The tree gets its root, remote root id and folder id first, so the first lookup through the
    // seam already finds them.
    doubles.install();
    clear_requests(*emulator);
}

void BlockTransferTest::TearDown() { busy_paths_registry::destroy_instance(); }

std::string BlockTransferTest::local_file(const std::string& name, const std::string& content) {
    const std::string path = local_path(name);
    // section drops the part after the last slash: "/tmp/x/a/b.txt" gives "/tmp/x/a", so a name
    // may hold subfolders.
    QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
    kestro_test::write_file(path, content);
    return path;
}

std::unique_ptr<FileInfo> BlockTransferTest::put_remote(std::int64_t folder, const std::string& name,
                                                        const std::string& content) {
    const std::string path = scratch + "/upload.bin";
    kestro_test::write_file(path, content);
    auto created = client.create_empty_file(name, folder, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(created.first) << name;
    // EXPECT_TRUE only records the failure and goes on, so this return keeps the id below from
    // being read through null.
    if (!created.first) return nullptr;
    // Empty content needs no upload: the node just created is the result. It is a member of a
    // pair, so it must be moved out explicitly.
    if (content.empty()) return std::move(created.first);
    auto uploaded = client.upload_file_content(path, created.first->id);
    EXPECT_TRUE(uploaded) << name;
    return uploaded;
}

std::string BlockTransferTest::remote_content(std::int64_t file_id) {
    const std::string path = scratch + "/download.bin";
    EXPECT_TRUE(client.download_to_file("/api/file/" + std::to_string(file_id) + "/download", path));
    return kestro_test::read_file(path);
}

std::vector<std::string> BlockTransferTest::range_headers() {
    std::vector<std::string> out;
    for (const logged_request& r : requests(*emulator))
        for (const std::string& line : lines_named(r, "Range")) out.push_back(line);
    return out;
}

std::vector<std::string> BlockTransferTest::calls() {
    std::vector<std::string> out;
    // Without a query find gives npos and substr keeps the whole target; "/api/file/7?x=1" becomes
    // "/api/file/7".
    for (const logged_request& r : requests(*emulator)) out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    return out;
}

std::string md5(const std::string& content) { return md5_hex(content.data(), content.size()); }

std::string random_content(std::size_t size, unsigned seed) { return kestro_test::pseudo_random_bytes(size, seed); }

// Overwrites in place, so the size stays the same while the patch ends inside the content:
// patched("abcdef", 2, "XY") gives "abXYef". A patch running over the end lengthens it, and a
// start beyond the end throws std::out_of_range.
std::string patched(std::string content, std::size_t at, const std::string& bytes) {
    content.replace(at, bytes.size(), bytes);
    return content;
}

std::list<std::string> call_stack(const tessalyexception& e) {
    const auto details = e.details();
    return details ? details->get<std::list<std::string>>("ex_call_stack") : std::list<std::string>();
}

std::string conflict_suffix_at(std::time_t second) {
    std::tm local{};
    localtime_r(&second, &local);
    // The formatted time takes 19 characters and the final zero, which fits in 32.
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H.%M.%S", &local);
    return translations::instance()->tr("TL_CONFLICT") + " " + text;
}

}  // namespace api_test
