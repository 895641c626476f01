// An upload whose file the client moves away while the platform holds the request: the client
// follows a rename made on the platform meanwhile. When the upload lands, the trees must still
// know the file at one place only, its new one.

#include "engine/transfer_test_support.h"

#include "api/support/api_support.h"
#include "engine/filetransferthread.h"

#include <QFileInfo>

#include <chrono>
#include <thread>

namespace enginetest {
namespace {

bool on_disk(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

class UploadMovedAway : public TransferTest {
protected:
    // Whether the platform has begun (and holds) a request whose target contains the text.
    bool request_begun(const std::string& method, const std::string& target) {
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == method && request.target.find(target) != std::string::npos) return true;
        return false;
    }
};

// The user's edit of a synced file is on its way (held by the platform) when another device
// renames the file and the client carries the rename to the disk. Both the emptied content (sent
// as the file's new content) and a written one (sent by blocks) are covered.
TEST_P(UploadMovedAway, TheTreesKnowTheFileAtItsNewPlaceOnly) {
    struct row {
        const char* old_name;
        const char* new_name;
        const char* edit;
        const char* held_request;
    };
    for (const row& r :
         {row{"emptied.txt", "emptied renamed.txt", "", "/upload"},
          row{"edited.txt", "edited renamed.txt", "the user's longer edit", "/api/sync/upload/"}}) {
        SCOPED_TRACE(r.old_name);
        const auto synced = remote_file(r.old_name, "synced content");
        ASSERT_TRUE(synced);
        const std::int64_t id = synced->id;
        FolderInfo* local = folder_node(root, "");
        add(local, file_node(id, r.old_name, synced->size, synced->hash));
        FolderInfo* remote = folder_node(root, "");
        add(remote, file_node(id, r.old_name, synced->size, synced->hash));
        reset_engine();
        states = install_state_recorder();
        install_task(1, root_path, local, remote);

        const std::string old_path = root_path + "/" + r.old_name;
        const std::string new_path = root_path + "/" + r.new_name;
        kestro_test::write_file(old_path, r.edit);
        api_test::clear_requests(*emulator);
        api_test::add_fault(
            *emulator,
            R"j({"method":"PUT","path":"/api/(sync/upload/.*|file/[0-9]+/upload)","stall":3,"times":1})j");

        FileTransferThread upload;
        ASSERT_TRUE(upload.set_local_event(upload_event(old_path)));
        upload.start();
        bool held = false;
        for (int i = 0; i < 200 && !(held = request_begun("PUT", r.held_request)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(held);

        // Another device renames the file; the client follows while its upload is held.
        ASSERT_EQ(emulator
                      ->as_user("alice", "PUT", "/api/file/" + std::to_string(id),
                                std::string(R"({"name":")") + r.new_name + R"("})")
                      .status,
                  200);
        ASSERT_EQ(registry().apply_remote_file_move(1, id, root, &client).status, Ok);
        ASSERT_TRUE(on_disk(new_path));
        ASSERT_FALSE(on_disk(old_path));
        upload.wait();
        thread_handoff::acquire(&upload);

        EXPECT_EQ(registry().id_by_path(1, old_path, true, false, local_tree_index), 0);
        EXPECT_EQ(registry().id_by_path(1, new_path, true, false, local_tree_index), id);
        EXPECT_EQ(registry().file_local_path(1, id, true), new_path);
        EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE id = " + std::to_string(id)), "1");
        EXPECT_EQ(cache_value("SELECT name FROM LocalFiles WHERE id = " + std::to_string(id)), r.new_name);
        // The platform has the edit under the new name; the user's file is where the rename put it.
        const auto file = platform_file(r.new_name);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->hash, md5_text(r.edit));
        EXPECT_EQ(kestro_test::read_file(new_path), r.edit);
        EXPECT_EQ(registry().file_local_path(1, id, false), new_path);
        api_test::clear_faults(*emulator);
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, UploadMovedAway, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
