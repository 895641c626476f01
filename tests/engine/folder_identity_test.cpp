// The engine against the emulator keeps each folder's platform identity without a file of its
// own in the user's folders: an emptied folder can be removed, the user's tools (git) see only
// the user's files, a folder renamed or moved while the client was stopped keeps its platform
// id, a copy that took the folder's attributes along is a new folder, and the marker files an
// older version left are carried over and removed.

#include "startup_support.h"

#include "engine/folder_markers.h"
#include "platform/folder_mark.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <sys/xattr.h>
#include <unistd.h>

namespace enginetest {
namespace {

struct command_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

command_result run(const QString& program, const QStringList& arguments, const std::string& in = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* who : {"AUTHOR", "COMMITTER"}) {
        env.insert(QStringLiteral("GIT_%1_NAME").arg(who), "Tester");
        env.insert(QStringLiteral("GIT_%1_EMAIL").arg(who), "tester@example.invalid");
    }
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    process.setProcessEnvironment(env);
    if (!in.empty()) process.setWorkingDirectory(QString::fromStdString(in));
    process.start(program, arguments);
    command_result result;
    if (!process.waitForFinished(120000)) return result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// Every file below the folder, hidden ones included, relative to it.
std::set<std::string> files_below(const std::string& folder) {
    std::set<std::string> files;
    QDirIterator it(q(folder), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files.insert(it.next().toStdString().substr(folder.size() + 1));
    return files;
}

std::vector<std::string> marker_files_below(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& file : files_below(folder))
        if (is_marker_path("/" + file)) found.push_back(file);
    return found;
}

class FolderIdentity : public StartupTest {
protected:
    // The platform id of the folder at that path below the task's folder; 0 when it has none.
    std::int64_t platform_id(const std::string& relative) {
        folder_tree_result listed = client.get_folder_tree(top, -1, 0);
        if (listed.code != API_OK || !listed.tree) return 0;
        FolderInfo* at = listed.tree.get();
        for (const QString& name : q(relative).split('/')) {
            at = foldersmanip::get_folder_by_name(at, name.toStdString(), false, false);
            if (!at) return 0;
        }
        return at->id;
    }
    std::string at(const std::string& relative) const { return task_root + "/" + relative; }

    // Every synchronised folder holds the marker of its platform id.
    void expect_marked_as_on_the_platform() {
        QDirIterator it(q(task_root), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string folder = it.next().toStdString();
            const std::string relative = folder.substr(task_root.size() + 1);
            EXPECT_EQ(plat::folder_mark(folder), platform_id(relative)) << relative;
        }
    }
};

// The user's files only: no marker among them, and `mkdir d; echo x > d/f; rm d/f; rmdir d`
// works on a folder the client synchronised, whether it was made here or came from the platform.
TEST_P(FolderIdentity, AnEmptiedFolderCanBeRemovedAndNoFileOfTheClientsOwnLiesInTheFolder) {
    // A file that stays: removing every file of the task at once would wait for the user's word.
    local_file("kept.txt", "stays");
    local_file("made here/sub/f.txt", "made here");
    const std::int64_t came = make_folder(top, "came down");
    const std::int64_t inner = make_folder(came, "inner");
    ASSERT_NE(remote_file("g.txt", "from the platform", inner), 0);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(QDir().mkpath(q(at("d"))));
    local_file("d/f", "x");
    ASSERT_TRUE(settle());
    ASSERT_NE(platform_id("d"), 0);
    EXPECT_EQ(files_below(task_root),
              (std::set<std::string>{"came down/inner/g.txt", "d/f", "kept.txt", "made here/sub/f.txt"}));

    for (const char* file : {"d/f", "made here/sub/f.txt", "came down/inner/g.txt"})
        ASSERT_EQ(::unlink(at(file).c_str()), 0) << file;
    for (const char* folder : {"d", "made here/sub", "made here", "came down/inner", "came down"})
        EXPECT_EQ(::rmdir(at(folder).c_str()), 0) << folder << ": " << std::strerror(errno);
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), (std::map<std::string, std::string>{{"kept.txt", md5_text("stays")}}));
    EXPECT_EQ(local_state(), remote_state());
}

// Renamed in place, moved into another folder, and a folder inside one renamed: each keeps its
// platform id.
TEST_P(FolderIdentity, AFolderRenamedOrMovedWhileTheClientWasStoppedKeepsItsPlatformId) {
    for (const char* file : {"box/in.txt", "outer/inner/deep.txt", "travels/t.txt", "target/x.txt"})
        local_file(file, file);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const std::int64_t box = platform_id("box");
    const std::int64_t inner = platform_id("outer/inner");
    const std::int64_t travels = platform_id("travels");
    ASSERT_TRUE(box && inner && travels);
    stop_engine();

    ASSERT_EQ(::rename(at("box").c_str(), at("renamed box").c_str()), 0);
    ASSERT_EQ(::rename(at("outer/inner").c_str(), at("outer/renamed inner").c_str()), 0);
    ASSERT_EQ(::rename(at("travels").c_str(), at("target/travels").c_str()), 0);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(platform_id("renamed box"), box);
    EXPECT_EQ(platform_id("outer/renamed inner"), inner);
    EXPECT_EQ(platform_id("target/travels"), travels);
    EXPECT_EQ(local_state(), remote_state());
    EXPECT_EQ(platform_id("box"), 0);
    expect_marked_as_on_the_platform();
}

// A copy made with the folder's attributes while the client was stopped is a new folder on the
// platform, whether its original stays or goes; the original that stays keeps its id.
TEST_P(FolderIdentity, ACopyThatTookTheFoldersAttributesAlongIsANewFolder) {
    struct tool {
        const char* name;
        QString program;
        QStringList options;
    };
    const std::vector<tool> tools = {
        {"cp-a", "cp", {"-a"}}, {"cp-al", "cp", {"-al"}}, {"rsync-aX", "rsync", {"-aX"}}};
    ASSERT_FALSE(QStandardPaths::findExecutable("rsync").isEmpty()) << "scripts/install-deps installs rsync";
    const char* fates[] = {"kept", "removed"};
    for (const tool& t : tools)
        for (const char* fate : fates)
            local_file(std::string("orig-") + t.name + "-" + fate + "/sub/f.txt", t.name);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    std::map<std::string, std::int64_t> original_ids;
    for (const tool& t : tools)
        for (const char* fate : fates) {
            const std::string original = std::string("orig-") + t.name + "-" + fate;
            original_ids[original] = platform_id(original);
            ASSERT_NE(original_ids[original], 0) << original;
        }
    stop_engine();

    for (const tool& t : tools)
        for (const char* fate : fates) {
            const std::string row = std::string(t.name) + "-" + fate;
            // rsync copies a folder's content when its source ends with "/".
            const std::string source = at("orig-" + row) + (t.program == "rsync" ? "/" : "");
            const command_result copied =
                run(t.program, t.options + QStringList{q(source), q(at("copy-" + row))});
            ASSERT_EQ(copied.exit_code, 0) << row << ": " << copied.err;
            if (std::string(fate) == "removed") {
                ASSERT_TRUE(QDir(q(at("orig-" + row))).removeRecursively());
            }
        }
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state(), remote_state());
    for (const tool& t : tools)
        for (const char* fate : fates) {
            const std::string row = std::string(t.name) + "-" + fate;
            const std::int64_t original = original_ids["orig-" + row];
            const std::int64_t copy = platform_id("copy-" + row);
            EXPECT_NE(copy, 0) << row;
            EXPECT_NE(copy, original) << row << ": the copy was taken for its original";
            EXPECT_NE(platform_id("copy-" + row + "/sub"), platform_id("orig-" + row + "/sub")) << row;
            EXPECT_EQ(platform_id("orig-" + row), std::string(fate) == "kept" ? original : 0) << row;
        }
    expect_marked_as_on_the_platform();
}

// Folders an older version synchronised hold its marker files. The first start carries each over
// into the folder's marker and removes it: a folder renamed while the older version was stopped
// keeps its id, and so does one renamed later, with no file left to tell.
TEST_P(FolderIdentity, TheMarkerFilesOfAnOlderVersionAreCarriedOverAndRemoved) {
    for (const char* file : {"a/b/in.txt", "c/c.txt"}) local_file(file, file);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const std::int64_t a = platform_id("a");
    const std::int64_t b = platform_id("a/b");
    const std::int64_t c = platform_id("c");
    ASSERT_TRUE(a && b && c);
    stop_engine();

    // What an older version left: its marker files, and no marker of today's form.
    for (const auto& [folder, id] :
         std::vector<std::pair<std::string, std::int64_t>>{{"a", a}, {"a/b", b}, {"c", c}}) {
        ::removexattr(at(folder).c_str(), "user.kestro.folder");
        kestro_test::write_file(at(folder + "/." + std::to_string(id) + ".kvd_cache"), "");
    }
    // A second marker of another id in one folder: the last in name order was the one read.
    kestro_test::write_file(at("c/.1.kvd_cache"), "");
    local_file("c/notes.kvd_cache.txt", "the user's");
    ASSERT_EQ(::rename(at("a").c_str(), at("renamed a").c_str()), 0);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(marker_files_below(task_root), std::vector<std::string>{});
    EXPECT_TRUE(QFile::exists(q(at("c/notes.kvd_cache.txt"))));
    EXPECT_EQ(platform_id("renamed a"), a);
    EXPECT_EQ(platform_id("renamed a/b"), b);
    EXPECT_EQ(platform_id("c"), c);
    EXPECT_EQ(local_state(), remote_state());
    stop_engine();

    ASSERT_EQ(::rename(at("renamed a/b").c_str(), at("b moved out").c_str()), 0);
    ASSERT_EQ(::rename(at("c").c_str(), at("renamed c").c_str()), 0);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(platform_id("b moved out"), b);
    EXPECT_EQ(platform_id("renamed c"), c);
    EXPECT_EQ(local_state(), remote_state());
    expect_marked_as_on_the_platform();
}

// On a file system that keeps no extended attributes the marks live in the client's record of
// device and inode numbers: a renamed folder keeps its id, a copy is new, and no folder carries
// an attribute.
TEST_P(FolderIdentity, WithoutAttributesTheClientsRecordKeepsTheIdentities) {
    plat::set_folder_mark_attributes_refused(true);
    plat::set_folder_mark_record_file(kestro_test::make_temp_dir("record") + "/folder_marks");
    for (const char* file : {"box/in.txt", "orig/o.txt"}) local_file(file, file);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const std::int64_t box = platform_id("box");
    const std::int64_t orig = platform_id("orig");
    ASSERT_TRUE(box && orig);
    stop_engine();

    ASSERT_EQ(::rename(at("box").c_str(), at("renamed box").c_str()), 0);
    const command_result copied = run("cp", {"-a", q(at("orig")), q(at("copy"))});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    ASSERT_TRUE(QDir(q(at("orig"))).removeRecursively());
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(platform_id("renamed box"), box);
    EXPECT_NE(platform_id("copy"), 0);
    EXPECT_NE(platform_id("copy"), orig);
    EXPECT_EQ(local_state(), remote_state());
    expect_marked_as_on_the_platform();
    for (const char* folder : {"renamed box", "copy"}) {
        char value[80];
        EXPECT_LT(::getxattr(at(folder).c_str(), "user.kestro.folder", value, sizeof value), 0) << folder;
    }
    EXPECT_EQ(files_below(task_root), (std::set<std::string>{"copy/o.txt", "renamed box/in.txt"}));
}

// A repository cloned into the synchronised folder: bisecting it there names the commit a clone
// elsewhere names, though the folder a later commit adds is checked out and removed again on the
// way, and git sees nothing in it but its own files.
TEST_P(FolderIdentity, GitBisectInTheSynchronisedFolderNamesTheCommitItNamesElsewhere) {
    const QString git = QStandardPaths::findExecutable("git");
    ASSERT_FALSE(git.isEmpty()) << "scripts/install-deps installs git";
    const std::string origin = kestro_test::make_temp_dir("origin") + "/project";
    ASSERT_EQ(run(git, {"-c", "init.defaultBranch=main", "init", "-q", q(origin)}).exit_code, 0);
    std::string first_bad;
    for (int commit = 1; commit <= 8; ++commit) {
        kestro_test::write_file(origin + "/app.txt", "version " + std::to_string(commit) + "\n");
        if (commit == 1) {
            ASSERT_TRUE(QDir().mkpath(q(origin + "/docs")));
            kestro_test::write_file(origin + "/docs/readme.txt", "read me\n");
        }
        // The commit that breaks the build: a plugin folder it cannot take.
        if (commit == 5) {
            ASSERT_TRUE(QDir().mkpath(q(origin + "/plugins/one")));
            kestro_test::write_file(origin + "/plugins/one/plugin.txt", "plugin\n");
        }
        ASSERT_EQ(run(git, {"add", "-A"}, origin).exit_code, 0);
        ASSERT_EQ(run(git, {"commit", "-q", "-m", QString("commit %1").arg(commit)}, origin).exit_code, 0);
        if (commit == 5) first_bad = run(git, {"rev-parse", "HEAD"}, origin).out;
    }
    const auto bisect = [&](const std::string& clone) {
        const std::string good = run(git, {"rev-list", "--max-parents=0", "HEAD"}, clone).out;
        EXPECT_EQ(run(git, {"bisect", "start", "HEAD", q(good).trimmed()}, clone).exit_code, 0);
        const command_result ran = run(git, {"bisect", "run", "sh", "-c", "test ! -d plugins"}, clone);
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        const std::string named = run(git, {"rev-parse", "refs/bisect/bad"}, clone).out;
        const command_result reset = run(git, {"bisect", "reset"}, clone);
        EXPECT_EQ(reset.exit_code, 0) << reset.err;
        return named;
    };

    const std::string outside = kestro_test::make_temp_dir("outside") + "/project";
    ASSERT_EQ(run(git, {"clone", "-q", q(origin), q(outside)}).exit_code, 0);
    EXPECT_EQ(bisect(outside), first_bad);

    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const std::string inside = at("project");
    ASSERT_EQ(run(git, {"clone", "-q", q(origin), q(inside)}).exit_code, 0);
    ASSERT_TRUE(settle());
    ASSERT_NE(platform_id("project/plugins/one"), 0);
    EXPECT_EQ(bisect(inside), first_bad);
    ASSERT_TRUE(settle());
    EXPECT_EQ(run(git, {"status", "--porcelain"}, inside).out, "");
    const command_result checked = run(git, {"fsck", "--no-progress"}, inside);
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(marker_files_below(task_root), std::vector<std::string>{});
    EXPECT_EQ(local_state(), remote_state());
}

INSTANTIATE_TEST_SUITE_P(Emulator, FolderIdentity, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
