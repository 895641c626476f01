// Local moves whose new place is more than a new parent: a move that also changes the name, and
// a folder moved into a folder made just before, whose creation has not reached the platform.
// The platform ends with the element at its new place under its new name, as the same element;
// a folder the platform no longer has goes there as a new one.

#include "local_pipeline_support.h"

#include "filesystem/genericfilesystem.h"

using namespace enginetest;
using kestro_test::write_file;

namespace {

using LocalMovesToNewPlaces = LocalPipelineTest;

// The platform's entries at or below the path, by their path below it ("" for the path itself).
std::map<std::string, std::string> platform_at(const std::map<std::string, std::string>& content,
                                               const std::string& path) {
    std::map<std::string, std::string> found;
    for (const auto& [entry, hash] : content) {
        if (entry == path) found[""] = hash;
        if (entry.rfind(path + "/", 0) == 0) found[entry.substr(path.size() + 1)] = hash;
    }
    return found;
}

bool rename_on_disk(const std::string& from, const std::string& to) {
    return QDir().rename(QString::fromStdString(from), QString::fromStdString(to));
}

}  // namespace

// One step on disk: from/x -> to/y. The new parent may already hold a folder of the old name,
// which is often why the element got a new name on its way.
TEST_P(LocalMovesToNewPlaces, an_element_moved_with_a_new_name_takes_both_on_the_platform) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    const struct {
        const char* name;
        bool is_file;
        bool old_name_taken_there;
    } rows[] = {{"folder", false, false}, {"folder_onto_a_taken_name", false, true}, {"file", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string from = std::string(row.name) + "_from";
        const std::string to = std::string(row.name) + "_to";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(from))));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(to))));
        if (row.old_name_taken_there) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(to + "/x"))));
        }
        if (row.is_file) {
            write_file(local(from + "/x"), "moved file");
        } else {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(from + "/x"))));
            write_file(local(from + "/x/inside.txt"), "inside");
        }
        drain();
        const std::int64_t moved =
            row.is_file ? 0 : registry().id_by_path(1, local(from + "/x"), false, true, local_tree_index);
        ASSERT_TRUE(row.is_file || moved != 0);

        ASSERT_TRUE(rename_on_disk(local(from + "/x"), local(to + "/y")));
        drain();

        const auto content = platform_content(*emulator, top);
        EXPECT_EQ(platform_at(content, from), (std::map<std::string, std::string>{{"", ""}}));
        std::map<std::string, std::string> expected;
        if (row.is_file) {
            expected = {{"", md5_text("moved file")}};
        } else {
            expected = {{"", ""}, {"inside.txt", md5_text("inside")}};
        }
        EXPECT_EQ(platform_at(content, to + "/y"), expected);
        if (row.old_name_taken_there) {
            EXPECT_EQ(platform_at(content, to + "/x"), (std::map<std::string, std::string>{{"", ""}}));
        } else {
            EXPECT_EQ(content.count(to + "/x"), 0u);
        }
        if (!row.is_file) {
            // The same folder, renamed and moved: not sent again as new.
            EXPECT_EQ(registry().id_by_path(1, local(to + "/y"), false, true, local_tree_index), moved);
            EXPECT_EQ(registry().folder_local_path(1, moved), local(to + "/y"));
        }
    }
}

// The user makes a folder and at once moves a synced folder into it; the move is handled while
// the new folder is still unknown (its creation is reported after the move).
TEST_P(LocalMovesToNewPlaces, a_folder_moved_into_a_folder_not_sent_yet_follows_once_that_folder_is_there) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/kept.txt"), "kept");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    watcher_registry::instance()->stop_watcher(1);

    const struct {
        const char* name;
        std::string made;         // the new folders, outer first
        std::string destination;  // where box goes
    } rows[] = {{"one new folder", "shelf", "shelf/box"},
                {"a new folder inside a new folder", "outer/inner", "outer/inner/box"}};
    std::string before = "box";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(row.made))));
        const std::string destination = local(row.destination);
        ASSERT_TRUE(rename_on_disk(local(before), destination));
        EventManager* manager = EventManager::instance();
        manager->addLocalEvent(local_report(LocalElementMoved, local(before), false, destination));
        std::string made;
        for (const QString& part : QString::fromStdString(row.made).split('/')) {
            made += (made.empty() ? "" : "/") + part.toStdString();
            manager->addLocalEvent(local_report(LocalElementCreated, local(made), false));
        }
        drain();

        const auto content = platform_content(*emulator, top);
        EXPECT_EQ(platform_at(content, row.destination),
                  (std::map<std::string, std::string>{{"", ""}, {"kept.txt", md5_text("kept")}}));
        EXPECT_EQ(content.count(before), 0u);
        EXPECT_EQ(registry().folder_local_path(1, box), destination);
        before = row.destination;
    }
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    ASSERT_TRUE(watcher_registry::instance()->start_watcher(1, task_root));
}

// A synced folder renamed or moved here after the platform deleted it (its deletion not handled
// here yet): the move can never land, and the folder goes as new from its new place, with what it
// holds, at its first attempt.
TEST_P(LocalMovesToNewPlaces, a_folder_the_platform_no_longer_has_goes_as_new_from_its_new_place) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    const struct {
        const char* name;
        std::string from;
        std::string to;
    } rows[] = {{"renamed", "gone", "renamed"},
                {"moved", "away", "shelf/away"},
                {"moved and renamed", "left", "shelf/right"}};
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("shelf"))));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(row.from + "/sub"))));
        write_file(local(row.from + "/a.txt"), "a of " + row.from);
        write_file(local(row.from + "/sub/b.txt"), "b of " + row.from);
        drain();
        const std::int64_t folder = registry().id_by_path(1, local(row.from), false, true, local_tree_index);
        ASSERT_NE(folder, 0);
        ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/folder/" + std::to_string(folder), "").status,
                  204);
        api_test::clear_requests(*emulator);

        ASSERT_TRUE(rename_on_disk(local(row.from), local(row.to)));
        drain();
        EXPECT_EQ(platform_at(platform_content(*emulator, top), row.to),
                  (std::map<std::string, std::string>{{"", ""},
                                                      {"a.txt", md5_text("a of " + row.from)},
                                                      {"sub", ""},
                                                      {"sub/b.txt", md5_text("b of " + row.from)}}));
        EXPECT_LE(count("PUT", "/api/folder/"), 1u) << "the platform's refusal is not asked again";
        const std::int64_t sent = registry().id_by_path(1, local(row.to), false, true, local_tree_index);
        EXPECT_NE(sent, 0);
        EXPECT_NE(sent, folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Http, LocalMovesToNewPlaces, ::testing::Values(false), api_test::scheme_name);
