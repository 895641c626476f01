// Each of two devices moves one of two folders into the other at about the same time: the
// platform takes the first move and refuses the second, which would put a folder inside itself.
// The device whose move was refused puts its folder back where the platform has it, keeping what
// the user changed in it, and brings the other device's move down at once.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "engine/eventworker.h"

using namespace enginetest;
using kestro_test::write_file;

namespace {

using CrossingFolderMoves = LocalPipelineTest;

TEST_P(CrossingFolderMoves, a_move_into_a_folder_the_platform_holds_inside_it_is_put_back) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    for (const char* folder : {"one", "two"}) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(folder))));
    write_file(local("one/a.txt"), "in one");
    write_file(local("two/b.txt"), "in two");
    drain();
    const std::int64_t one = registry().id_by_path(1, local("one"), false, true, local_tree_index);
    const std::int64_t two = registry().id_by_path(1, local("two"), false, true, local_tree_index);
    ASSERT_NE(one, 0);
    ASSERT_NE(two, 0);

    // Another device's move lands first; its event has not come down yet.
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/folder/" + std::to_string(two),
                                R"({"parent_id":)" + std::to_string(one) + "}")
                  .status,
              200);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("one")), QString::fromStdString(local("two/one"))));
    write_file(local("two/one/a.txt"), "in one, edited after the move");
    drain();

    const std::map<std::string, std::string> platform{{"one", ""},
                                                      {"one/a.txt", md5_text("in one, edited after the move")},
                                                      {"one/two", ""},
                                                      {"one/two/b.txt", md5_text("in two")}};
    EXPECT_EQ(platform_content(*emulator, top), platform);
    EXPECT_EQ(kestro_test::read_file(local("one/a.txt")), "in one, edited after the move");
    EXPECT_EQ(kestro_test::read_file(local("one/two/b.txt")), "in two");
    const QString at_top =
        QDir(QString::fromStdString(task_root)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join("|");
    EXPECT_EQ(at_top.toStdString(), "one");
    EXPECT_EQ(registry().folder_local_path(1, one), local("one"));
    EXPECT_EQ(registry().folder_local_path(1, two), local("one/two"));

    // The other device's move, when its event comes, finds itself done.
    EventWorker worker(1);
    EXPECT_TRUE(worker.processRemoteEvent(platform_event(remote_event_type::folder_modified, two, one)));
    drain();
    EXPECT_EQ(platform_content(*emulator, top), platform);
    EXPECT_EQ(kestro_test::read_file(local("one/two/b.txt")), "in two");
    EXPECT_EQ(registry().folder_local_path(1, two), local("one/two"));
}

INSTANTIATE_TEST_SUITE_P(Http, CrossingFolderMoves, ::testing::Values(false), api_test::scheme_name);

}  // namespace
