// The share dialog's controller against the emulator: what it asks the platform when it opens,
// the user search on its own thread, and a close while a search is still running.

#include "gui/sharing/sharelinkemailcontroller.h"
#include "gui/sharing/sharelinkemailwidget.h"

#include "gui/sharing/linkitemwidget.h"
#include "gui/sharing/sharing_test_support.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

using sharing_test::wait_until;

// Runs the controller with its real dialog and reads its behaviour from the emulator's request
// log. Tests must wait for results, since start() returns before the dialog exists.
class ShareControllerTest : public sharing_test::SharingTest {
protected:
    void TearDown() override {
        // Dialogs left open by a test are deleted first, so none is still alive when the base
        // class tears down its part.
        sharing_test::delete_windows();
        sharing_test::SharingTest::TearDown();
    }
    // A controller made on another thread, as the command server makes it.
    QPointer<ShareLinkEmailController> start(const QStringList& paths) {
        ShareLinkEmailController* controller = nullptr;
        // The pointer is written on the server thread and read here after join(), which orders the
        // two without a lock. That thread then ends, so the controller has to live on the main
        // thread to go on working; the first test checks its thread().
        std::thread server([&] {
            controller = new ShareLinkEmailController(paths);
            emit controller->starting();
        });
        server.join();
        // The QPointer becomes null once the controller is deleted, which lets the waits below
        // test it and lets the last test watch for its end.
        return QPointer<ShareLinkEmailController>(controller);
    }
    // Compares the whole target, so a request with a query string does not count under its bare
    // path. The log reaches back to the last clear_requests().
    std::size_t count(const std::string& method, const std::string& target) {
        std::size_t n = 0;
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == method && request.target == target) ++n;
        return n;
    }
};

TEST_P(ShareControllerTest, OpeningAsksTheRightsOfEachObjectAndTheAccountOnce) {
    std::int64_t file_id = 0, folder_id = 0;
    const std::string file = synced_file("a.txt", "a", &file_id);
    const std::string folder = synced_folder("F", &folder_id);
    // Creating the file and folder has left requests of its own in the log; they must not count as
    // the controller's.
    api_test::clear_requests(*emulator);
    QPointer<ShareLinkEmailController> controller =
        start({QString::fromStdString(file), QString::fromStdString(folder), QString::fromStdString(folder)});
    ASSERT_TRUE(wait_until([&] {
        return controller && controller->widget() && controller->widget()->findChildren<LinkItemWidget*>().size() == 2;
    }));
    EXPECT_EQ(controller->thread(), QCoreApplication::instance()->thread());
    // A file's right is its folder's; a folder given twice is one row but two roots.
    EXPECT_EQ(count("GET", "/api/rights/" + std::to_string(root)), 1u);
    EXPECT_EQ(count("GET", "/api/rights/" + std::to_string(folder_id)), 2u);
    EXPECT_EQ(count("GET", "/api/account"), 1u);
    EXPECT_EQ(count("GET", "/api/publicconfig"), 1u);
    ASSERT_EQ(controller->fileNodes().size(), 1u);
    EXPECT_EQ(controller->fileNodes()[0]->id, file_id);
    EXPECT_EQ(controller->folderIds(), (QList<qulonglong>{qulonglong(folder_id), qulonglong(folder_id)}));
}

TEST_P(ShareControllerTest, SearchesRunOnTheControllersThreadInTheOrderAsked) {
    api_test::control_json(*emulator, "POST", "contacts",
                           R"({"id":"externe_9","firstname":"Erin","lastname":"Outside","email":"erin@ext.test"})");
    QPointer<ShareLinkEmailController> controller = start({});
    ASSERT_TRUE(wait_until([&] { return controller && controller->widget(); }));
    QSignalSpy results(controller.data(), &ShareLinkEmailController::usersDataFetched);
    api_test::clear_requests(*emulator);
    // Three calls end in two results: the two-letter "bo" sends no request and reports nothing.
    // The searches for "bob" and "erin" then come back in the order asked.
    QMetaObject::invokeMethod(controller.data(), "requestUsersInfos", Q_ARG(QString, QStringLiteral("bo")));
    QMetaObject::invokeMethod(controller.data(), "requestUsersInfos", Q_ARG(QString, QStringLiteral("bob")));
    QMetaObject::invokeMethod(controller.data(), "requestUsersInfos", Q_ARG(QString, QStringLiteral("erin")));
    ASSERT_TRUE(wait_until([&] { return results.count() == 2; }));
    const auto first = results[0][0].value<QMap<int, QVariantMap>>();
    const auto second = results[1][0].value<QMap<int, QVariantMap>>();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first.first().value("email").toString(), QStringLiteral("bob@example.test"));
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.first().value("email").toString(), QStringLiteral("erin@ext.test"));
    std::vector<std::string> searches;
    for (const auto& request : api_test::requests(*emulator))
        if (request.target.rfind("/api/invite/workflow", 0) == 0) searches.push_back(request.target);
    EXPECT_EQ(searches, (std::vector<std::string>{"/api/invite/workflow?search=bob", "/api/invite/workflow?search=erin"}));
    EXPECT_NE(controller->searchThread(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(controller->searchThread()->isRunning());
}

TEST_P(ShareControllerTest, ClosingDuringASlowSearchClosesAtOnceAndTheControllerWaitsForTheSearch) {
    QPointer<ShareLinkEmailController> controller = start({});
    ASSERT_TRUE(wait_until([&] { return controller && controller->widget(); }));
    // The search answer is held back for 1.5 seconds. The wait of 200 ms below lets the search
    // begin, so the close falls in the middle of it with more than a second left.
    api_test::add_fault(*emulator, R"({"path":"/api/invite/workflow","stall":1.5})");
    QMetaObject::invokeMethod(controller.data(), "requestUsersInfos", Q_ARG(QString, QStringLiteral("bob")));
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    QWidget* dialog = controller->widget()->window();
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    // Staying under 500 ms while the answer is still held back shows that close() does not wait
    // for the search. The controller may take longer, hence the separate wait of up to 10 seconds.
    EXPECT_LT(clock.elapsed(), 500);
    ASSERT_TRUE(wait_until([&] { return controller.isNull(); }, 10000));
}

// The suite has the single parameter value false, so each test runs once.
INSTANTIATE_TEST_SUITE_P(, ShareControllerTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
