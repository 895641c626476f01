// Requests of the local tools against a platform emulator: the JSON lists of tasks and folders
// byte for byte, task changes, counts, run mode, updates and report requests.
#include "shellserver/shell_test_support.h"

#include "api/support/call_support.h"
#include "core/program_info.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "engine/engine_seams.h"

#include <QJsonDocument>

namespace {

using shelltest::ask;

// Runs the local tools' requests against a platform emulator, with a logged-in client and a stored
// settings record behind the server. The server is started without tasks, so the tasks seen in
// replies come from the configuration, which tests change directly or through requests. Replies
// are mostly compared byte for byte, while the effects are read back from the configuration, the
// database and the event queue. Since these are shared by the whole process, teardown stops the
// server first and then clears what the next test must not inherit.
class LocalToolsTest : public api_test::CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        translations::instance()->load();
        EventManager::instance();  // made before the server's thread uses it
        api_test::test_session::install(client);
        // A stored settings record, which the tasks join.
        configurationmanager::instance()->set_login_settings("127.0.0.1", emulator->port(), false, "", "alice", "", "",
                                                             true, "", proxyconfig(), false, true);
        ASSERT_TRUE(configurationmanager::instance()->save());
        server = shelltest::start_server({});
        port = server->port();
    }
    void TearDown() override {
        server.reset();
        state_manager::destroy_instance();
        EventManager::destroy_instance();
        configurationmanager::instance()->remove_all_tasks();
    }
    std::unique_ptr<TcpServer> server;
    int port = 0;
};

TEST_P(LocalToolsTest, TaskListWithRemoteNamesAndMissingFolders) {
    const std::int64_t docs = make_folder(root, "Docs");
    const std::int64_t gone = make_folder(root, "Gone");
    // The folder is deleted before a task refers to it, so the second task holds an id the
    // platform no longer knows. It has to stay in the list with a placeholder name.
    ASSERT_EQ(client.delete_folder(gone), API_OK);
    const QString base = QString::fromStdString(kestro_test::make_temp_dir("tools"));
    const std::string one = (base + "/One").toStdString();
    // The folder name holds a single backslash. The expected reply below has it doubled, as JSON
    // requires.
    const std::string two = (base + "/Two\\x").toStdString();
    const int first = configurationmanager::instance()->add_task(one, docs, TwoWays, OverrideAuto);
    const int second = configurationmanager::instance()->add_task(two, gone, TwoWays, OverrideAuto);
    const QByteArray expected = QByteArray::fromStdString(
        "{ \"tasks\" :[{\"lfoldername\" : \"" + one + "\",\"lfolderid\" : " + std::to_string(first) +
        ",\"rfoldername\" : \"Docs\",\"rfolderid\" : " + std::to_string(docs) + "},{\"lfoldername\" : \"" +
        (base + "/Two\\\\x").toStdString() + "\",\"lfolderid\" : " + std::to_string(second) +
        ",\"rfoldername\" : \"[Folder not found]\",\"rfolderid\" : " + std::to_string(gone) + "}]}\r\n");
    EXPECT_EQ(ask(port, "gst\n"), expected);
    // A platform that does not answer: nothing at all.
    answer_once("/api/folder/.*", R"("status":500)");
    // Each registration serves one request, so a second failure is lined up too. A failing
    // platform must silence the whole reply, unlike a deleted folder, which only costs its name.
    answer_once("/api/folder/.*", R"("status":500)");
    EXPECT_EQ(ask(port, "gst\n"), QByteArray());
}

TEST_P(LocalToolsTest, FolderListsAreExactAndStayJsonWhateverTheNames) {
    const std::int64_t projects = make_folder(root, "Projects");
    make_folder(projects, "a");
    make_folder(projects, "b");
    // Two characters of this name are changed in the reply: the apostrophe becomes a typographic
    // one and the semicolon is dropped, giving "it’sfine".
    const std::int64_t odd = make_folder(root, "it's;fine");
    ASSERT_NE(odd, 0);
    // With an id, only the direct children are listed. Projects shows its two subfolders as a
    // count of 2, not as entries of their own.
    const QByteArray with_id = ask(port, QByteArray::fromStdString("gdl|" + std::to_string(root) + "\n"));
    EXPECT_EQ(with_id, QByteArray::fromStdString("{\"subdirs\": [{\"name\": \"Projects\",\"nb_folders\": 2,\"id\": " +
                                                 std::to_string(projects) +
                                                 "},{\"name\": \"it\xe2\x80\x99sfine\",\"nb_folders\": "
                                                 "0,\"id\": " +
                                                 std::to_string(odd) + "}]}\r\n"));
    QJsonParseError error{};
    QJsonDocument::fromJson(with_id, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);

    // Without an id the reply is a tree under "dir". Only its opening and the branch below root
    // are compared here; parsing it then checks that the whole is well formed.
    const QByteArray all = ask(port, "gdl\n");
    EXPECT_TRUE(all.startsWith(QByteArray::fromStdString("{ \"dir\" :[{\"name\": ")));
    EXPECT_NE(all.indexOf(QByteArray::fromStdString("\"id\": " + std::to_string(root) + ",\"subdirs\": [{\"name\": "
                                                    "\"Projects\",\"nb_folders\": 2,\"id\": " +
                                                    std::to_string(projects) + "}")),
              -1);
    QJsonDocument::fromJson(all, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    // An id that names no folder gets KO, which tells it apart from a folder without children.
    EXPECT_EQ(ask(port, "gdl|999999999999\n"), QByteArray("KO\r\n"));
}

TEST_P(LocalToolsTest, AddAndRemoveTasks) {
    kestro_test::log_capture log(0);
    // The command takes exactly four fields: local folder, remote id, remote name and a last one
    // such as "none". Three fields here and five on the next request both give 4.
    EXPECT_EQ(ask(port, "a|/x|1|n\n"), QByteArray("4\r\n"));
    EXPECT_EQ(ask(port, "a|/x|1|n|p|q\n"), QByteArray("4\r\n"));
    // The field count is right this time, so the 3 is about the folder itself, a network path.
    EXPECT_EQ(ask(port, "a|//server/share|1|n|none\n"), QByteArray("3\r\n"));
    const std::string folder = kestro_test::make_temp_dir("added");
    EXPECT_EQ(ask(port, QByteArray::fromStdString("a|" + folder + "|" + std::to_string(root) + "|Docs|none\n")),
              QByteArray("0\r\n"));
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    ASSERT_EQ(config.tasks.size(), 1u);
    EXPECT_EQ(config.tasks[0].local_folder, folder);
    // The remote id in the request is the one stored, and the name "Docs" sent beside it has no
    // part in this check.
    EXPECT_EQ(config.tasks[0].remote_folder_Id, root);
    EXPECT_NE(log.text().find("[DBG] Demande d'ajout d'une tache de synchronisation recue par le ServiceMonitoring "
                              "taid=" +
                              std::to_string(config.tasks[0].id) + " fona=\"" + folder + "\" syncdir=none"),
              std::string::npos);
    // A removal without the folder field is turned down. For this command 0 means that nothing was
    // removed, whereas for "a" it means success.
    EXPECT_EQ(ask(port, "rst|5\n"), QByteArray("0\r\n"));
    const int task_id = config.tasks[0].id;
    const std::string removal = "rst|" + std::to_string(task_id) + "|";
    // Without the engine's removal nothing can be removed, and the request says so.
    EXPECT_EQ(ask(port, QByteArray::fromStdString(removal + folder + "\n")), QByteArray("0\r\n"));
    install_engine_seams();
    // The task's id with another folder: a confused request, which removes nothing.
    EXPECT_EQ(ask(port, QByteArray::fromStdString(removal + folder + "/elsewhere\n")), QByteArray("0\r\n"));
    // A folder above the task's own does not match either; the path has to name the same folder.
    EXPECT_EQ(ask(port, QByteArray::fromStdString(removal + "/\n")), QByteArray("0\r\n"));
    // Reloading before reading makes the count reflect the stored configuration and not just the
    // copy in memory.
    configurationmanager::instance()->reload();
    configurationmanager::instance()->get_config(&config);
    ASSERT_EQ(config.tasks.size(), 1u);
    // The same folder written another way names it as well.
    EXPECT_EQ(ask(port, QByteArray::fromStdString(removal + folder + "/./\n")), QByteArray("1\r\n"));
    configurationmanager::instance()->reload();
    configurationmanager::instance()->get_config(&config);
    EXPECT_TRUE(config.tasks.empty());
    std::string priority;
    bool synced = false;
    // The database answers -1 when it has no record for the task, so the removal has to reach
    // beyond the configuration.
    EXPECT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), -1)
        << "its first-synchronisation record is gone too";
}

TEST_P(LocalToolsTest, SmallRequests) {
    EXPECT_EQ(ask(port, "s\n"), QByteArray("0\r\n"));
    EXPECT_EQ(ask(port, "ds\n"), QByteArray::fromStdString(application_dir() + "KVServiceInstaller.exe\r\n"));
    EXPECT_EQ(ask(port, "b|\n"), QByteArray());
    // Without the counters or the update service nothing is pretended.
    EXPECT_EQ(ask(port, "si|\n"), QByteArray());
    EXPECT_EQ(ask(port, "upd\n"), QByteArray());

    class counts : public event_counts {
    public:
        counts(int p, int u, int r) : p_(p), u_(u), r_(r) {}
        int pending_event_count() override { return p_; }
        int uncounted_event_count() override { return u_; }
        int running_event_count() override { return r_; }
        int p_, u_, r_;
    };
    seam<event_counts>::install(std::make_shared<counts>(3, 1, 2));
    // Both replies fit pending plus running less uncounted, with zero as the floor: 3 + 2 - 1
    // gives 4 here, and 0 + 1 - 5 would be -4 but is sent as 0 below.
    EXPECT_EQ(ask(port, "si|\n"), QByteArray("4\r\n"));
    // The bar is part of the request: "si" alone gets no bytes, while "si|" and "si|x" are both
    // answered.
    EXPECT_EQ(ask(port, "si\n"), QByteArray());
    seam<event_counts>::install(std::make_shared<counts>(0, 5, 1));
    EXPECT_EQ(ask(port, "si|x\n"), QByteArray("0\r\n"));

    class updates : public update_service {
    public:
        bool update_available() override { return available; }
        std::string current_version_string() override { return "2.1.11"; }
        std::string latest_version_string() override { return "2.2.0"; }
        std::string download_update_installer() override { return "/d/Updates\\setup"; }
        bool available = true;
    };
    // The test keeps its own pointer, so it can switch the update off later without installing
    // another service.
    auto service = std::make_shared<updates>();
    seam<update_service>::install(service);
    EXPECT_EQ(ask(port, "upd\n"), QByteArray("1|2.1.11|2.2.0\r\n"));
    // The backslash in the installer's path is doubled in the reply.
    EXPECT_EQ(ask(port, "dsu\n"), QByteArray("/d/Updates\\\\setup\r\n"));
    service->available = false;
    // With no update the latest version is left out altogether, so a reader has to look at the
    // first field before expecting a third.
    EXPECT_EQ(ask(port, "upd\n"), QByteArray("0|2.1.11\r\n"));
    // When there is nothing to download, the reply is an empty line and not silence, which is what
    // a missing service gave for "upd".
    EXPECT_EQ(ask(port, "dsu\n"), QByteArray("\r\n"));
}

TEST_P(LocalToolsTest, ReportRequestGoesToTheFrontOfTheRemoteQueue) {
    // The id is 2^32 + 5, so if any step on its way to the event kept only 32 bits, the checks
    // below would see 5.
    configurationmanager::instance()->set_account_id("4294967301");
    RemoteEventEntity first;
    first.eventId = 77;
    // An event already waiting makes the order visible: the report must come out at index 0 and
    // push this one to index 1.
    EventManager::instance()->pushFrontRemoteEvent(first);
    EXPECT_EQ(ask(port, "brr\n"), QByteArray());
    const auto queue = EventManager::instance()->remoteEventQueueCopy();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue[0]->type, 15);
    EXPECT_EQ(queue[0]->targetId, 4294967301LL);
    EXPECT_EQ(queue[0]->parentId, 4294967301LL);
    EXPECT_EQ(queue[0]->author, "4294967301");
    EXPECT_EQ(queue[0]->option, 1);
    EXPECT_EQ(queue[1]->eventId, 77);
    // An account id that is no number addresses nobody: nothing is queued.
    configurationmanager::instance()->set_account_id("");
    EXPECT_EQ(ask(port, "brr\n"), QByteArray());
    EXPECT_EQ(EventManager::instance()->remoteEventQueueCopy().size(), 2);
}

// The one parameter value runs each test of the suite a single time.
INSTANTIATE_TEST_SUITE_P(Http, LocalToolsTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
