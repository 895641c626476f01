// Whole files against the emulator: the log export into platform/user/date folders with its
// checks and failure lines, and the single-request upload with the busy marks it sets and
// releases (never someone else's).
#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include "core/digests.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "transfers/busy_paths_registry.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

namespace {

// Runs uploads, log exports and version downloads through the client against an emulator, then
// checks the value returned, the requests the emulator recorded and the marks left in the busy
// path registry. Set-up gives each test a "Reports" folder, a local temp directory and an emptied
// request list, so a test can compare the whole list of requests it caused. To make a step fail, a
// test queues a faulty answer before the call, and the next matching request takes it. The
// registry is shared by the client and the fixture, which is how a test can play another transfer.
class WholeFilesTest : public api_test::CallTest {
protected:
    // Some tests end with a mark still in place on purpose. Dropping the registry keeps such a
    // mark from refusing an upload in the next test, and SetUp then fetches a new instance, since
    // the old pointer is dead.
    void TearDown() override { busy_paths_registry::destroy_instance(); }
    // Whether the path is marked: another mark of it is refused.
    bool marked(const std::string& path) {
        // The registry is probed by trying to take the mark. A successful try must be undone at
        // once, or the probe itself would leave the path busy and the next call would answer true.
        if (!marks->add_path(path, 0)) return true;
        marks->remove_path(path);
        return false;
    }
    void SetUp() override {
        CallTest::SetUp();
        reports = make_folder(root, "Reports");
        marks = busy_paths_registry::instance();
        local_dir = kestro_test::make_temp_dir("whole");
        // Comes last, so that whatever creating the Reports folder sent does not show up in the
        // lists the tests compare.
        api_test::clear_requests(*emulator);
    }
    std::string local_file(const std::string& name, const std::string& content) {
        const std::string path = local_dir + "/" + name;
        // The name may hold sub-folders. The section keeps all but the last part, so
        // "/t/report/config/a.ini" gives "/t/report/config", and mkpath also succeeds when that
        // folder is already there.
        QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
        kestro_test::write_file(path, content);
        return path;
    }
    std::vector<std::string> methods_and_paths() {
        std::vector<std::string> out;
        // The query is cut off so that lists compare by path alone. Without a '?' find gives npos
        // and substr keeps the whole target. A test that cares about the query has to read the raw
        // request.
        for (const auto& r : api_test::requests(*emulator))
            out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
        return out;
    }
    // Names and hashes of the files of the folder at that path of names below the folder.
    std::map<std::string, std::string> files_below(std::int64_t folder, std::vector<std::string> names) {
        auto tree = client.get_folder_tree(folder, -1, 0).tree;
        // A raw pointer into the tree, so `tree` has to outlive the walk. Each name moves it one
        // level down.
        const FolderInfo* at = tree.get();
        for (const std::string& name : names) {
            const auto found = std::find_if(at->folders.begin(), at->folders.end(),
                                            [&](const FolderInfo* f) { return f->name == name; });
            // A folder that is not there gives an empty map, the same answer as a folder without
            // files.
            if (found == at->folders.end()) return {};
            at = *found;
        }
        std::map<std::string, std::string> out;
        for (const FileInfo* f : at->files) out[f->name] = f->hash;
        return out;
    }
    std::int64_t reports = 0;
    busy_paths_registry* marks = nullptr;
    std::string local_dir;
};

TEST_P(WholeFilesTest, UploadMarksTheFileAndChecksItsDigest) {
    const std::string path = local_file("a.txt", "hello");
    auto uploaded = client.upload_whole_file(path, reports, false);
    ASSERT_TRUE(uploaded);
    // The digest the platform answers with is compared with one computed here from the local file,
    // and the size with the five bytes of "hello".
    EXPECT_EQ(uploaded->hash, md5_of_file(path));
    EXPECT_EQ(uploaded->size, 5u);
    EXPECT_FALSE(marked(path));
    // An upload is two requests: the POST names the file and yields its id, then the PUT sends the
    // content to that id.
    EXPECT_EQ(methods_and_paths(),
              std::vector<std::string>({"POST /api/file", "PUT /api/file/" + std::to_string(uploaded->id) + "/upload"}));

    // The platform already has that content under that name: nothing is sent, unless forced.
    api_test::clear_requests(*emulator);
    auto same = client.upload_whole_file(path, reports, false);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->id, uploaded->id);
    // The POST still goes out, because its answer is what tells the client that the content is
    // already there. Only the PUT is saved.
    EXPECT_EQ(methods_and_paths(), std::vector<std::string>({"POST /api/file"}));
    api_test::clear_requests(*emulator);
    ASSERT_TRUE(client.upload_whole_file(path, reports, true));
    EXPECT_EQ(methods_and_paths().size(), 2u);

    // A pseudo parent travels as 0.
    api_test::clear_requests(*emulator);
    ASSERT_TRUE(client.upload_whole_file(path, -1, false));
    // The number travels as a quoted string, so the quotes belong to the text searched for.
    EXPECT_NE(api_test::requests(*emulator).at(0).body.find(R"("parent_id":"0")"), std::string::npos);
    EXPECT_FALSE(marked(path));

    // While the content travels, the path is busy.
    answer_once("/api/file/[0-9]+/upload", R"("stall":1)");
    // The upload gets its own thread and its own copy of the client, while this thread watches the
    // mark. It has to be forced: the platform already holds this content, so a plain call would
    // skip the PUT and never meet the stall. Being forced, it also goes on if the probe below
    // happens to hold the mark at that moment.
    auto uploading = std::async(std::launch::async, [this, &path] {
        apifunctions copy(client);
        return copy.upload_whole_file(path, reports, true) != nullptr;
    });
    bool seen_busy = false;
    // The wait paces the polling at 20 ms. Once the mark has been seen, the short-circuit stops
    // further probing, so the registry is left alone for the rest of the upload.
    while (uploading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        seen_busy = seen_busy || marked(path);
    EXPECT_TRUE(uploading.get());
    EXPECT_TRUE(seen_busy);
    EXPECT_FALSE(marked(path));
}

TEST_P(WholeFilesTest, ABusyPathIsLeftToItsOwner) {
    const std::string path = local_file("busy.txt", "content");
    ASSERT_TRUE(marks->add_path(path, 0));  // another transfer works on it
    EXPECT_EQ(client.upload_whole_file(path, reports, false), nullptr);
    // The refusal comes before the first request, so the platform learns nothing of the attempt.
    EXPECT_TRUE(api_test::requests(*emulator).empty());
    // A refused upload must not release on its way out a mark it never got.
    EXPECT_TRUE(marked(path));
    // Forced, it goes on, and the other transfer's mark stays.
    ASSERT_TRUE(client.upload_whole_file(path, reports, true));
    EXPECT_TRUE(marked(path));
    // A folder above it marked refuses it too.
    ASSERT_TRUE(marks->remove_path(path));
    // The file's own mark was removed just before, so only the folder's mark can be the reason for
    // the refusal that follows.
    ASSERT_TRUE(marks->add_path(local_dir, 0));
    EXPECT_EQ(client.upload_whole_file(path, reports, false), nullptr);
    EXPECT_TRUE(marked(local_dir));
}

TEST_P(WholeFilesTest, EveryFailureReleasesTheMark) {
    const std::string path = local_file("b.txt", "data");
    kestro_test::log_capture log(0);
    const std::string missing = local_dir + "/missing.txt";
    EXPECT_EQ(client.upload_whole_file(missing, reports, false), nullptr);
    // The file does not exist, so its digest cannot be computed. The expected text is built
    // through the same translation key, which keeps the test independent of the language in use.
    EXPECT_TRUE(api_test::has_line(log.text(), "FATAL",
                                   translations::instance()->tr("TL2_OPENFORMD5_ERROR", missing)));
    EXPECT_FALSE(marked(missing));

    // The creating POST is refused, so there is no id to send content to, and the mark taken
    // beforehand must still go.
    answer_once("/api/file", R"("status":403)");
    EXPECT_EQ(client.upload_whole_file(path, reports, false), nullptr);
    EXPECT_FALSE(marked(path));

    // The platform reports another digest for the content it received.
    const auto created = client.create_empty_file("c.txt", reports, "x");
    // The status is a success and the size of 4 fits "data", which leaves the digest as the only
    // thing that can make the upload fail.
    answer_once("/api/file/" + std::to_string(created.first->id) + "/upload",
                R"("status":200,"body":{"id":1,"size":4,"hash":"0cc175b9c0f1b6a831c399e269772661"})");
    const std::string other = local_file("c.txt", "data");
    EXPECT_EQ(client.upload_whole_file(other, reports, false), nullptr);
    EXPECT_FALSE(marked(other));
    answer_once("/api/file/" + std::to_string(created.first->id) + "/upload", R"("status":500)");
    EXPECT_EQ(client.upload_whole_file(other, reports, false), nullptr);
    EXPECT_FALSE(marked(other));
}

TEST_P(WholeFilesTest, ExportOfAFolderFlattensItsFiles) {
    const std::string report = local_dir + "/report";
    local_file("report/log.txt", "log line");
    // The three files sit at three depths and have different names, because the export keeps only
    // the last part of each path.
    local_file("report/config/settings.ini", "[a]");
    local_file("report/config/deeper/dump.bin", std::string(70000, 'x'));
    // The second argument is 1 to export a folder and 0 to export a single file.
    ASSERT_TRUE(client.export_logs(report, 1, reports, "emulator", "alice", "2024-05-01 10.20.30"));
    const auto files = files_below(reports, {"emulator", "alice", "2024-05-01 10.20.30"});
    // The whole map is compared, so an extra file or one left in a sub-folder fails the test as
    // well. The keys are bare names: config/deeper/dump.bin arrives as dump.bin.
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"log.txt", md5_of_file(report + "/log.txt")},
                         {"settings.ini", md5_of_file(report + "/config/settings.ini")},
                         {"dump.bin", md5_of_file(report + "/config/deeper/dump.bin")}}));

    // Again: the folders exist and the platform has every content, so nothing is sent.
    api_test::clear_requests(*emulator);
    ASSERT_TRUE(client.export_logs(report, 1, reports, "emulator", "alice", "2024-05-01 10.20.30"));
    // rfind with position 0 is a "starts with" test. A PUT in the list would mean that content was
    // sent again.
    for (const std::string& request : methods_and_paths()) EXPECT_EQ(request.rfind("POST ", 0), 0u) << request;

    // One file alone, and an empty folder (the three folders made, nothing else).
    ASSERT_TRUE(client.export_logs(report + "/log.txt", 0, reports, "emulator", "alice", "single"));
    EXPECT_EQ(files_below(reports, {"emulator", "alice", "single"}).size(), 1u);
    QDir().mkpath(QString::fromStdString(local_dir + "/empty"));
    ASSERT_TRUE(client.export_logs(local_dir + "/empty", 1, reports, "emulator", "alice", "none"));
    EXPECT_TRUE(files_below(reports, {"emulator", "alice", "none"}).empty());
    // After all these exports there is still a single platform folder below Reports: "emulator"
    // was found again each time and not created twice.
    EXPECT_TRUE(client.get_folder_tree(reports, -1, 0).tree->folders.size() == 1u);
}

TEST_P(WholeFilesTest, ExportChecksAndFailureLines) {
    kestro_test::log_capture log(0);
    const std::string report = local_file("one.txt", "1");
    EXPECT_FALSE(client.export_logs(report, 0, -1, "p", "u", "f"));
    EXPECT_TRUE(api_test::requests(*emulator).empty());
    // The failed check logs two lines, first the precise reason and then the general one. The list
    // is compared whole, so their order counts too.
    EXPECT_EQ(api_test::messages(log.text(), "DEBUG"),
              std::vector<std::string>({"[LOG] erreur export : le dossier id=-1 est un dossier virtuel",
                                        "[LOG] erreur export : ID dossier invalide"}));
    struct row {
        std::string path, platform, user, folder, line;
    };
    // Each row leaves one argument empty and fills the others, so exactly one check can fail and
    // exactly one line is expected.
    const row rows[] = {
        {"", "p", "u", "f", "le dossier de rapport n'est pas defini"},
        {report, "", "u", "f", "la plateforme n'est pas defini"},
        {report, "p", "", "f", "le nom d'utilisateur n'est pas defini"},
        {report, "p", "u", "", "le nom du dossier n'est pas defini"},
    };
    for (const row& r : rows) {
        // A capture for each row keeps the lines of earlier rows out of the comparison.
        kestro_test::log_capture each(0);
        EXPECT_FALSE(client.export_logs(r.path, 0, reports, r.platform, r.user, r.folder));
        EXPECT_EQ(api_test::messages(each.text(), "DEBUG"),
                  std::vector<std::string>{"[LOG] erreur export : " + r.line});
    }
    EXPECT_TRUE(api_test::requests(*emulator).empty());

    // Each remote folder of the chain, then each file step.
    const auto fails_with = [&](const std::string& effect, const std::string& folder_fault_times,
                                const std::string& line, const std::string& path, int mode) {
        // `folder_fault_times` says how many folder requests succeed before `effect` strikes: none
        // for "", one for "1", two for "2". With "1" the first POST is answered as 'p' and the
        // second meets the fault, so the failure is reported for 'p/u'. Old faults are cleared
        // first, since a leftover would shift that count.
        api_test::clear_faults(*emulator);
        // The made-up answers carry the id of Reports, a folder that exists, so the next step has
        // a valid parent.
        if (!folder_fault_times.empty())
            answer_once("/api/folder", R"("status":201,"body":{"id":)" + std::to_string(reports) +
                                           R"(,"name":"p"})");
        if (folder_fault_times == "2")
            answer_once("/api/folder", R"("status":201,"body":{"id":)" + std::to_string(reports) +
                                           R"(,"name":"u"})");
        // Added after the prepared folder answers, because the faults are used up in the order
        // they were queued.
        if (!effect.empty()) api_test::add_fault(*emulator, effect);
        kestro_test::log_capture each(0);
        EXPECT_FALSE(client.export_logs(path, mode, reports, "p", "u", "f")) << line;
        const auto lines = api_test::messages(each.text(), "DEBUG");
        // The line is searched for among the others, as a failing step may log more than this one.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[LOG] erreur export : " + line), lines.end())
            << line;
    };
    // The cause at the end of the line follows the status: 403 gives 2, 507 gives 6 and 402 gives
    // 8. The texts are compared to the letter, and the one for the third folder is worded slightly
    // differently from the first two.
    fails_with(R"({"path":"/api/folder","method":"POST","times":1,"status":403})", "",
               "impossible de recupere ou cree le dossier distant 'p', cause=2", report, 0);
    fails_with(R"({"path":"/api/folder","method":"POST","times":1,"status":507})", "1",
               "impossible de recupere ou cree le dossier distant 'p/u', cause=6", report, 0);
    fails_with(R"({"path":"/api/folder","method":"POST","times":1,"status":402})", "2",
               "impossible de recuperer ou cree le dossier distant 'p/u/f', cause=8", report, 0);
    // No fault is queued here: the remote folders are made normally and the export stops at the
    // local side, first on a folder that cannot be listed, then on a file whose digest cannot be
    // computed.
    fails_with("", "", "impossible de lister le contenu de '" + local_dir + "/nowhere'",
               local_dir + "/nowhere", 1);
    fails_with("", "", "echec calcul md5 '" + local_dir + "/gone.txt'", local_dir + "/gone.txt", 0);
    fails_with(R"({"path":"/api/file","method":"POST","times":1,"status":423})", "",
               "impossible de creer le fichier distant '" + report + "'", report, 0);

    // The content is refused, or arrives with another digest: the remote file is deleted.
    const std::string two = local_file("two.txt", "two");
    // Emptied so that the last request looked at below can only come from the exports that follow.
    api_test::clear_requests(*emulator);
    fails_with(R"({"path":"/api/file/[0-9]+/upload","times":1,"status":500})", "",
               "impossible de modifier le fichier distant '" + two + "'", two, 0);
    auto sent = methods_and_paths();
    // Deleting has to be the last request: the POST has already created the remote file, and
    // without the delete it would stay there without the right content.
    EXPECT_EQ(sent.back().rfind("DELETE /api/file/", 0), 0u);
    EXPECT_NE(api_test::requests(*emulator).back().target.find("?trash=true&versions=all"),
              std::string::npos);
    // The size of 3 fits "two", so only the digest differs. The accented letter is written as its
    // two UTF-8 bytes.
    fails_with(R"({"path":"/api/file/[0-9]+/upload","times":1,"status":200,"body":{"size":3,"hash":"0cc175b9c0f1b6a831c399e269772661"}})",
               "", "md5 local et distant diff\xc3\xa9rents pour '" + two + "'", two, 0);
    sent = methods_and_paths();
    EXPECT_EQ(sent.back().rfind("DELETE /api/file/", 0), 0u);
}

// An older version comes down by its own id from the version list, in one request; a version
// the platform does not know fails and says so.
TEST_P(WholeFilesTest, AVersionComesDownByItsId) {
    const std::string path = local_file("v.txt", "the first content");
    auto first = client.upload_whole_file(path, reports, false);
    ASSERT_TRUE(first);
    // Taken before the file is overwritten, since both versions come from the same local path.
    const std::string first_md5 = md5_of_file(path);
    kestro_test::write_file(path, "the second content");
    // Not forced: the content differs, so the upload sends it and the same remote file gains a
    // version.
    ASSERT_TRUE(client.upload_whole_file(path, reports, false));
    const auto [code, versions] = client.get_file_versions(first->id);
    ASSERT_EQ(code, API_OK);
    ASSERT_TRUE(versions);
    // Found by digest and not by position, so the order of the list does not matter.
    const auto older = std::find_if(versions->begin(), versions->end(),
                                    [&](const auto& v) { return v->hash == first_md5; });
    ASSERT_NE(older, versions->end());

    api_test::clear_requests(*emulator);
    const std::string target = local_dir + "/older";
    EXPECT_TRUE(client.download_version((*older)->id, target));
    EXPECT_EQ(kestro_test::read_file(target), "the first content");
    // The version id takes the place of a file id in the path, and the single entry shows that
    // nothing is looked up first.
    EXPECT_EQ(methods_and_paths(),
              std::vector<std::string>({"GET /api/file/" + std::to_string((*older)->id) + "/download"}));
    EXPECT_FALSE(client.download_version(987654321, local_dir + "/none"));
}

// Bool() runs every test twice, with false and with true, and scheme_name labels the two runs.
INSTANTIATE_TEST_SUITE_P(Schemes, WholeFilesTest, ::testing::Bool(), api_test::scheme_name);

}  // namespace
