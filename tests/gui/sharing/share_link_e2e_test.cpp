// The share dialog opened as the file manager's menu opens it, against the emulator: the share
// the platform keeps has exactly the objects, options and recipients the user set; a refusal is
// shown and nothing is copied; the link copied is the one the platform made.

#include "gui/sharing/sharelinkemailcontroller.h"
#include "gui/sharing/sharelinkemailwidget.h"

#include "core/seam.h"
#include "gui/messages/messages_services.h"
#include "gui/sharing/configurationsharewidget.h"
#include "gui/sharing/linkitemwidget.h"
#include "gui/sharing/sharing_services.h"
#include "gui/sharing/sharing_test_support.h"
#include "gui/sharing/togglebutton.h"
#include "shellserver/shell_dialogs.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCompleter>
#include <QCryptographicHash>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>

#include <thread>

namespace {

using sharing_test::wait_until;

// Opens the dialog through the shell_dialogs service from a second thread, works its real
// controls, then compares what the user sees (toasts, clipboard, window) with the shares the
// emulator reports. The fixture prepares two synced files and a folder, whose paths go to the
// dialog and whose ids come back as the share's roots. Work finishes asynchronously, so the tests
// poll with wait_until() before they read a result. Injected faults replace the emulator's answer
// and have to be in place before the click that sends the request.
std::vector<QString> toasts() {
    std::vector<QString> texts;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("shareToast") && top->isVisible())
            if (auto* label = top->findChild<QLabel*>()) texts.push_back(label->text());
    return texts;
}

// Gives the first dialog widget inside a visible window, or null when there is none. The tests use
// the null result to tell that the dialog has closed.
ShareLinkEmailWidget* open_widget() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* widget = top->findChild<ShareLinkEmailWidget*>()) return widget;
    return nullptr;
}

class ShareLinkEndToEndTest : public sharing_test::SharingTest {
protected:
    void SetUp() override {
        // The base fixture comes first, then the message and sharing services, so both are
        // installed before a test opens the dialog. The synced objects are made last; each call
        // returns the path and writes the id through its pointer.
        sharing_test::SharingTest::SetUp();
        install_messages_services();
        install_sharing_services();
        first = synced_file("plan.pdf", "plan", &first_id);
        second = synced_file("budget.xlsx", "budget", &second_id);
        folder = synced_folder("Photos", &folder_id);
    }
    void TearDown() override {
        // Windows are deleted while the base fixture's environment still stands, so none of them
        // outlives it or shows up in the next test's toasts() or open_widget().
        sharing_test::delete_windows();
        sharing_test::SharingTest::TearDown();
    }
    // Opens the dialog from another thread, as the command server does; its widget once its
    // rows show.
    ShareLinkEmailWidget* open_dialog(const QStringList& paths, int rows) {
        // join() blocks the GUI thread until open_share_link() returns, so that call must not wait
        // for the GUI thread or the test would hang. The dialog therefore appears later, during
        // wait_until().
        std::thread server([paths] { seam<shell_dialogs>::get()->open_share_link(paths); });
        server.join();
        ShareLinkEmailWidget* widget = nullptr;
        // A timeout records a failure but does not stop here. The caller gets null, or a widget
        // with the wrong number of rows, which is why the tests assert on null before using it.
        EXPECT_TRUE(wait_until([&] {
            widget = open_widget();
            return widget && widget->findChildren<LinkItemWidget*>().size() == rows;
        }));
        return widget;
    }
    // A reply without a "shares" array reads as empty, so a size of zero stands for no share kept.
    QJsonArray platform_shares() {
        return api_test::control_json(*emulator, "GET", "shares").value("shares").toArray();
    }
    // Chooses the first completer row that holds the text, after a search for it.
    static void choose_recipient(ShareLinkEmailWidget* widget, const QString& search, const QString& email) {
        // Setting the text starts the debounced search, so the matching row turns up only after a
        // delay and has to be polled for.
        widget->form().emailReceivers->setText(search);
        auto* completer = widget->form().emailReceivers->completer();
        // ASSERT macros leave just this helper, not the calling test, which goes on and fails at a
        // later check.
        ASSERT_NE(completer, nullptr);
        QString row;
        // The address is matched together with its ";;" separator, so a longer address that begins
        // with the same text is not taken for it.
        ASSERT_TRUE(wait_until([&] {
            const QStringList rows = qobject_cast<QStringListModel*>(completer->model())->stringList();
            for (const QString& each : rows)
                if (each.startsWith(email + ";;")) row = each;
            return !row.isEmpty();
        })) << search.toStdString();
        emit completer->activated(row);
        QCoreApplication::processEvents();
    }

    // Paths as handed to the dialog, and the ids the platform's roots are compared with; SetUp()
    // fills both.
    std::string first, second, folder;
    std::int64_t first_id = 0, second_id = 0, folder_id = 0;
};

TEST_P(ShareLinkEndToEndTest, AShareSentByEmailKeepsExactlyTheOptionsTheUserSet) {
    // The outside contact is registered before the dialog opens, so the later search for "carol"
    // can find her.
    api_test::control_json(*emulator, "POST", "contacts",
                           R"({"id":"externe_7","firstname":"Carol","lastname":"Outside","email":"carol@ext.test"})");
    ShareLinkEmailWidget* widget = open_dialog(
        {QString::fromStdString(first), QString::fromStdString(second), QString::fromStdString(folder)}, 3);
    ASSERT_NE(widget, nullptr);

    // Options, from the e-mail tab: a password, an expiry and the download receipt.
    widget->form().button_ConfigurationEmail->click();
    ConfigurationShareWidget* options = widget->optionsPage();
    options->protectionToggle()->setChecked(true);
    options->findChild<QLineEdit*>("lineEditPassword")->setText(QStringLiteral("Secr3t-pass"));
    // Ten days ahead keeps the expiry in the future whenever the test runs. The time is a whole
    // minute, so nothing is lost in the ISO text, which has no milliseconds, and the strings can
    // be compared exactly.
    const QDateTime expiry(QDate::currentDate().addDays(10), QTime(14, 30));
    options->findChild<QDateTimeEdit*>("dateTimeEditExpirationDate")->setDateTime(expiry);
    options->downloadNotificationToggle()->setChecked(true);
    // Going back to the e-mail tab comes before choosing recipients, as the search field and Send
    // belong to that page.
    options->findChild<QAbstractButton*>("pushButtonMoveBack")->click();
    QCoreApplication::processEvents();

    choose_recipient(widget, QStringLiteral("bob"), QStringLiteral("bob@example.test"));
    choose_recipient(widget, QStringLiteral("carol"), QStringLiteral("carol@ext.test"));
    widget->form().emailSubject->setText(QStringLiteral("Q3 files"));
    ASSERT_TRUE(widget->form().emailSendBtn->isEnabled());
    widget->form().emailSendBtn->click();

    // The toast marks the end of the request; reading the platform's shares before it could find
    // none.
    ASSERT_TRUE(wait_until([] { return !toasts().empty(); }));
    EXPECT_EQ(toasts(), std::vector<QString>{"E-mail sent successfully"});
    EXPECT_TRUE(wait_until([] { return open_widget() == nullptr; }));

    const QJsonArray shares = platform_shares();
    ASSERT_EQ(shares.size(), 1);
    const QJsonObject share = shares[0].toObject();
    // Compared whole, not masked: 4 + 16 + 64 = 84. One more bit, such as 0x20, would give 116 and
    // fail, so an option the user did not set is noticed too.
    EXPECT_EQ(share.value("flags").toInt(), 4 | 0x10 | 0x40);
    EXPECT_EQ(share.value("expiration_date").toString(), expiry.toString(Qt::ISODate));
    // The platform reports the password as the lower-case hex of its SHA-256 digest, so the test
    // hashes the typed text the same way.
    EXPECT_EQ(share.value("password_sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash("Secr3t-pass", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(share.value("object").toString(), QStringLiteral("Q3 files"));
    QJsonArray roots = share.value("roots").toArray();
    ASSERT_EQ(roots.size(), 3);
    // Roots are expected in the order the paths were given, with type 1 for the two files and 0
    // for the folder.
    const std::pair<std::int64_t, int> expected_roots[] = {{first_id, 1}, {second_id, 1}, {folder_id, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(roots[i].toObject().value("id").toVariant().toLongLong(), expected_roots[i].first) << i;
        EXPECT_EQ(roots[i].toObject().value("type").toInt(), expected_roots[i].second) << i;
    }
    // Recipients keep the order of choice, Bob before Carol.
    const QJsonArray recipients = share.value("recipients").toArray();
    ASSERT_EQ(recipients.size(), 2);
    EXPECT_EQ(recipients[0].toObject().value("email").toString(), QStringLiteral("bob@example.test"));
    EXPECT_EQ(recipients[1].toObject().value("email").toString(), QStringLiteral("carol@ext.test"));
}

TEST_P(ShareLinkEndToEndTest, TheLinkCopiedIsTheOneThePlatformMade) {
    ShareLinkEmailWidget* widget = open_dialog({QString::fromStdString(first)}, 1);
    ASSERT_NE(widget, nullptr);
    widget->form().linkCopyBtn->click();
    ASSERT_TRUE(wait_until([] { return !toasts().empty(); }));
    EXPECT_EQ(toasts(), std::vector<QString>{"Link copied to clipboard"});
    const QJsonArray shares = platform_shares();
    ASSERT_EQ(shares.size(), 1);
    const QString key = shares[0].toObject().value("key").toString();
    // The expected link is built from the key read back from the platform, so a link made from
    // some other key would fail.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ShareLinkEmailWidget::shareUrl(key));
    // Without a visit to the options, the link still expires 30 days from now.
    const QDateTime expiry =
        QDateTime::fromString(shares[0].toObject().value("expiration_date").toString(), Qt::ISODate);
    // Both sides are taken at slightly different moments, so a gap of up to two minutes either way
    // is accepted.
    EXPECT_LE(std::llabs(expiry.secsTo(QDateTime::currentDateTime().addDays(30))), 120);
    EXPECT_TRUE(wait_until([] { return open_widget() == nullptr; }));
}

TEST_P(ShareLinkEndToEndTest, ALinkUnderAnotherKeyIsCopiedUnderThatKey) {
    // The next POST to the share route is answered once with a 201 whose key differs from the
    // dialog's proposal, which separates the two possible sources of the copied link.
    api_test::add_fault(*emulator, R"({"path":"/api/share","method":"POST","times":1,"status":201,)"
                                   R"("body":{"id":91,"key":"kept-by-platform","flags":4,"roots":[]}})");
    ShareLinkEmailWidget* widget = open_dialog({QString::fromStdString(first)}, 1);
    ASSERT_NE(widget, nullptr);
    // Read before the click, because a successful copy closes the dialog.
    const QString proposed = widget->linkText();
    widget->form().linkCopyBtn->click();
    ASSERT_TRUE(wait_until([] { return !toasts().empty(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ShareLinkEmailWidget::shareUrl(QStringLiteral("kept-by-platform")));
    EXPECT_NE(QGuiApplication::clipboard()->text(), proposed);
}

TEST_P(ShareLinkEndToEndTest, ARefusedShareIsShownAndNothingIsCopied) {
    // The optional group makes the pattern match both the link route and the e-mail route, so the
    // two attempts below are both refused.
    api_test::add_fault(*emulator, R"({"path":"/api/share(/email)?","method":"POST","status":403})");
    ShareLinkEmailWidget* widget = open_dialog({QString::fromStdString(first), QString::fromStdString(folder)}, 2);
    ASSERT_NE(widget, nullptr);
    // A known text is put on the clipboard first; finding it unchanged proves that the refused
    // copy wrote nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    widget->form().linkCopyBtn->click();
    ASSERT_TRUE(wait_until([] { return !toasts().empty(); }));
    EXPECT_EQ(toasts(), std::vector<QString>{"Link was not copied"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(widget->window()->isVisible());

    // A refused e-mail keeps the dialog and what was typed.
    choose_recipient(widget, QStringLiteral("bob"), QStringLiteral("bob@example.test"));
    widget->form().emailSubject->setText(QStringLiteral("Files"));
    widget->form().emailSendBtn->click();
    // The toast from the refused copy must still be visible, which makes two. Their order in
    // toasts() follows the window list, not the time of showing, so the new one is searched for.
    ASSERT_TRUE(wait_until([] { return toasts().size() == 2; }));
    const std::vector<QString> shown = toasts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), QStringLiteral("E-mail was not sent")), shown.end());
    EXPECT_TRUE(widget->window()->isVisible());
    EXPECT_EQ(widget->form().emailSubject->text(), QStringLiteral("Files"));
    EXPECT_EQ(platform_shares().size(), 0);
}

TEST_P(ShareLinkEndToEndTest, OnlyObjectsOfTheSyncedTreesBecomeRows) {
    const std::string outside = kestro_test::make_temp_dir("outside") + "/loose.txt";
    QFile loose(QString::fromStdString(outside));
    ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
    loose.write("x");
    loose.close();
    // Four paths, one row: the synced file, the same file again, an existing file outside the
    // synced root, and a path below the root where nothing exists.
    ShareLinkEmailWidget* widget = open_dialog({QString::fromStdString(first), QString::fromStdString(first),
                                                QString::fromStdString(outside), QString::fromStdString(root_path + "/none")},
                                               1);
    ASSERT_NE(widget, nullptr);
    // open_dialog() returns as soon as one row is there; the extra wait gives a late second row
    // time to appear before the count is repeated.
    QTest::qWait(100);
    EXPECT_EQ(widget->findChildren<LinkItemWidget*>().size(), 1);
}

// One parameter value means each TEST_P above runs once, with false; scheme_name turns the value
// into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(, ShareLinkEndToEndTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
