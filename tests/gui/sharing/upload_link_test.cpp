// The upload-link dialog, opened as the file manager's menu opens it, against the emulator: the
// link the platform makes, its change and deletion, its copy and its e-mail, and the refusals.

#include "gui/sharing/uploadlinkcontroller.h"
#include "gui/sharing/uploadlinkwidget.h"
#include "gui/sharing/linkitemwidget.h"

#include "core/seam.h"
#include "gui/messages/messages_services.h"
#include "gui/sharing/sharing_services.h"
#include "gui/sharing/sharing_test_support.h"
#include "shellserver/shell_dialogs.h"
#include "support/log_capture.h"

#include <QClipboard>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <thread>

namespace {

// Records the mail links the desktop is asked to open.
class mail_catcher : public QObject {
    Q_OBJECT
public:
    // The handler is registered for the whole process, and Qt calls the slot by its name, so
    // "open" must match the slot below.
    mail_catcher() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
    // Without this, a later mailto link would still be sent to an object that is gone.
    ~mail_catcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// The texts of the corner notices shown so far.
std::vector<QString> toasts() {
    std::vector<QString> texts;
    // Notices are top-level windows and are told from the others by their object name. Hidden ones
    // are left out, so the result holds what is on screen at the moment of the call.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("shareToast") && top->isVisible())
            if (auto* label = top->findChild<QLabel*>()) texts.push_back(label->text());
    return texts;
}

// Takes hidden notices too. A test that opens several dialogs in turn calls it between rounds, as
// a leftover notice would be counted by the next round's toasts().
void close_toasts() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("shareToast")) top->deleteLater();
    QCoreApplication::processEvents();
}

// Gives null while no visible window holds the widget, so the same call serves to wait for the
// dialog to open and to check that it has closed.
UploadLinkWidget* open_widget() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* widget = top->findChild<UploadLinkWidget*>())
            if (top->isVisible()) return widget;
    return nullptr;
}

class UploadLinkTest : public sharing_test::SharingTest {
protected:
    void SetUp() override {
        sharing_test::SharingTest::SetUp();
        // Installed after the base set-up, when the session is connected and the task's trees are
        // registered.
        install_messages_services();
        install_sharing_services();
    }
    void TearDown() override {
        // Windows go first, while the registry and the API manager that the base class destroys
        // still exist.
        sharing_test::delete_windows();
        sharing_test::SharingTest::TearDown();
    }
    // Opens the dialog from another thread, as the command server does; its widget once the
    // platform has answered.
    UploadLinkWidget* open_dialog(const std::string& folder) {
        // join() blocks the GUI thread, so open_upload_link() must return without waiting for that
        // thread to do anything; otherwise both would hang here. The dialog shows up later, when
        // wait_until() runs the event loop.
        std::thread server([folder] { seam<shell_dialogs>::get()->open_upload_link(QString::fromStdString(folder)); });
        server.join();
        UploadLinkWidget* widget = nullptr;
        // On a timeout this records a failure and the function returns null, which is why the
        // callers assert the pointer before using it.
        EXPECT_TRUE(sharing_test::wait_until([&widget] { return (widget = open_widget()) != nullptr; }));
        QTest::qWait(50);
        return widget;
    }
    // Asks the emulator through its control interface and not through the dialog, so the tests
    // compare what is shown with what the platform really holds.
    QJsonArray platform_links() {
        return api_test::control_json(*emulator, "GET", "ulinks").value("ulinks").toArray();
    }
    // Children are found by object name, so the names in the widget are part of what these tests
    // depend on.
    static QLineEdit* link_field(UploadLinkWidget* widget) { return widget->findChild<QLineEdit*>("linkTxt"); }
    static QToolButton* tool(UploadLinkWidget* widget, const char* name) {
        return widget->findChild<QToolButton*>(QString::fromLatin1(name));
    }
};

TEST_P(UploadLinkTest, AnUploadLinkIsCreatedChangedAndDeletedOnThePlatform) {
    std::int64_t folder_id = 0;
    const std::string folder = synced_folder("Drop", &folder_id);
    api_test::clear_requests(*emulator);
    UploadLinkWidget* widget = open_dialog(folder);
    ASSERT_NE(widget, nullptr);
    // A visible dialog does not mean that the link is there yet; its field fills later.
    QTRY_VERIFY_WITH_TIMEOUT(!link_field(widget)->text().isEmpty(), 5000);

    QJsonArray links = platform_links();
    ASSERT_EQ(links.size(), 1);
    const QJsonObject made = links[0].toObject();
    EXPECT_EQ(made.value("folder_id").toVariant().toLongLong(), folder_id);
    EXPECT_EQ(link_field(widget)->text(), QString::fromStdString(base_url()) + "/ul/" + made.value("key").toString());
    // The new link expires 30 days from now.
    const QDateTime expiry = QDateTime::fromString(made.value("expiration_date").toString(), Qt::ISODate);
    // Two minutes of tolerance, in either direction, cover the time between the making of the link
    // and this check.
    EXPECT_LE(std::llabs(expiry.secsTo(QDateTime::currentDateTime().addDays(30))), 120);
    // The row names the folder by its path (elided to the row's width, so the text itself may
    // end before the folder's own name).
    const QList<LinkItemWidget*> rows = widget->findChildren<LinkItemWidget*>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front()->name(), QString::fromStdString(folder));

    // A date beyond the 30 days is held at the field's maximum, and that is what is saved.
    auto* field = widget->findChild<QDateTimeEdit*>("dateTimeEdit_ExpirationDate");
    field->setDateTime(QDateTime::currentDateTime().addDays(45));
    EXPECT_EQ(field->dateTime(), widget->maximumExpiration());
    tool(widget, "optionBtn")->setChecked(true);
    widget->findChild<QPushButton*>("saveBtn")->click();
    // Read straight after click() with no wait: the change has to have reached the platform by the
    // time the click returns.
    links = platform_links();
    ASSERT_EQ(links.size(), 1);
    const QDateTime saved = QDateTime::fromString(links[0].toObject().value("expiration_date").toString(), Qt::ISODate);
    // Compared as ISO text, which stops at whole seconds, so milliseconds in the field's maximum
    // cannot make equal times differ.
    EXPECT_EQ(saved.toString(Qt::ISODate), widget->maximumExpiration().toString(Qt::ISODate));
    EXPECT_TRUE(toasts().empty());

    // Emits the widget's own signal in place of a button press. The link must be gone as soon as
    // the emit returns, while the closing of the window may take a few turns of the event loop.
    emit widget->cancel();
    EXPECT_EQ(platform_links().size(), 0);
    EXPECT_TRUE(sharing_test::wait_until([] { return open_widget() == nullptr; }));
}

TEST_P(UploadLinkTest, CopyingTwiceCopiesTheLinkEachTimeAndTheDialogStays) {
    const std::string folder = synced_folder("Drop");
    UploadLinkWidget* widget = open_dialog(folder);
    ASSERT_NE(widget, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!link_field(widget)->text().isEmpty(), 5000);
    // A known text goes in first, so the check below cannot pass on something the clipboard held
    // before.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(tool(widget, "linkBtn"), Qt::LeftButton);
    QTest::mouseClick(tool(widget, "linkBtn"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link_field(widget)->text());
    // Both notices have to be visible together: the second click adds one and does not replace the
    // first.
    EXPECT_EQ(toasts(), (std::vector<QString>{"Link copied to clipboard", "Link copied to clipboard"}));
    EXPECT_TRUE(widget->window()->isVisible());
}

TEST_P(UploadLinkTest, TheMailCarriesTheFolderNameAndTheLinkWhateverTheirCharacters) {
    // The name holds characters with a meaning in a URL: a bare & would split the query, and a
    // bare # would end it and start the fragment.
    const std::string folder = synced_folder("R&D #1");
    UploadLinkWidget* widget = open_dialog(folder);
    ASSERT_NE(widget, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!link_field(widget)->text().isEmpty(), 5000);
    mail_catcher mails;
    QTest::mouseClick(tool(widget, "emailBtn"), Qt::LeftButton);
    ASSERT_EQ(mails.opened.size(), 1u);
    const QUrlQuery query(mails.opened[0]);
    // Exactly subject and body. An unescaped & in "R&D" would cut the subject at "R" and add an
    // item.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
              "[" + QString::fromStdString(base_url()) + "] Deposit link on the folder: R&D #1");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
              "Hello,\n\n Here is the deposit link on the folder: R&D #1\n\n" + link_field(widget)->text());
}

TEST_P(UploadLinkTest, NoLinkIsShownWhenThePlatformMadeNone) {
    // The space belongs to bob and alice may just read it, so the platform itself refuses her the
    // link.
    const QJsonObject space = api_test::control_json(
        *emulator, "POST", "spaces", R"({"owner":"bob","name":"Team","members":{"alice":{"can_read":true}}})");
    const std::int64_t space_id = space.value("id").toVariant().toLongLong();
    const std::string read_only = root_path + "/Team";
    QDir().mkpath(QString::fromStdString(read_only));
    // Adding the space to the local tree ties the folder to a platform id. "Elsewhere" below is
    // made on disk alone and has no such node.
    folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
        dbtest::add(entry->local_root.get(), dbtest::folder_node(space_id, "Team"));
    });
    const std::string unknown = root_path + "/Elsewhere";
    QDir().mkpath(QString::fromStdString(unknown));

    for (const std::string& folder : {read_only, unknown}) {
        // Emptied in each round, so the POST count below belongs to this folder.
        api_test::clear_requests(*emulator);
        kestro_test::log_capture log;
        UploadLinkWidget* widget = open_dialog(folder);
        ASSERT_NE(widget, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!toasts().empty(), 5000);
        EXPECT_EQ(toasts(), std::vector<QString>{"The creation of the deposit link has failed."}) << folder;
        EXPECT_TRUE(link_field(widget)->text().isEmpty());
        EXPECT_FALSE(tool(widget, "linkBtn")->isEnabled());
        EXPECT_FALSE(tool(widget, "emailBtn")->isEnabled());
        EXPECT_FALSE(widget->findChild<QPushButton*>("saveBtn")->isEnabled());
        EXPECT_EQ(platform_links().size(), 0);
        std::size_t posts = 0;
        // rfind() with position 0 is a prefix test, so a target with an id or a query after the
        // path counts too.
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == "POST" && request.target.rfind("/api/ulink", 0) == 0) ++posts;
        // The two failures differ in where they arise: the read-only folder costs one request,
        // which is refused, while the unknown one is given up before anything is sent.
        EXPECT_EQ(posts, folder == read_only ? 1u : 0u) << folder;
        widget->window()->close();
        close_toasts();
    }
}

TEST_P(UploadLinkTest, ARefusedChangeIsShown) {
    const std::string folder = synced_folder("Drop");
    UploadLinkWidget* widget = open_dialog(folder);
    ASSERT_NE(widget, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!link_field(widget)->text().isEmpty(), 5000);
    const QString before = platform_links()[0].toObject().value("expiration_date").toString();
    // From here the emulator answers each change of a link with status 500. In the raw string the
    // doubled backslash is JSON's escape, so the pattern it receives is \d+.
    api_test::add_fault(*emulator, R"({"path":"/api/ulink/\\d+","method":"PUT","status":500})");
    auto* field = widget->findChild<QDateTimeEdit*>("dateTimeEdit_ExpirationDate");
    // Three days lie well within the 30 day maximum, so the field does not hold the date back and
    // the injected fault is what refuses it.
    field->setDateTime(QDateTime::currentDateTime().addDays(3));
    tool(widget, "optionBtn")->setChecked(true);
    widget->findChild<QPushButton*>("saveBtn")->click();
    EXPECT_EQ(toasts(), std::vector<QString>{"An error occurred while changing the deposit link."});
    // The platform must still hold the expiry read before the attempt.
    EXPECT_EQ(platform_links()[0].toObject().value("expiration_date").toString(), before);
}

TEST(UploadLinkFolderName, LastComponent) {
    // Both kinds of separator count and one at the end is ignored. A bare drive or root has no
    // last component and gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a/Drop", "Drop"}, {"/home/a/Drop/", "Drop"}, {"C:\\Users\\a\\Drop", "Drop"},
        {"C:", ""},               {"C:\\", ""},              {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UploadLinkController::folderName(QString::fromLatin1(c.first)), QString::fromLatin1(c.second))
            << c.first;
}

// The single value false reaches set_login_settings() through GetParam(), so each test runs once;
// scheme_name supplies the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(, UploadLinkTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace

#include "upload_link_test.moc"
