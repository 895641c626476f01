// The older download-link and upload-link windows: the creation through the platform, which
// ends with the creation error, and the link view and its actions once a record exists.

#include "gui/sharing/dlinkwindow.h"
#include "gui/sharing/ulink_window.h"

#include "api/link_records.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/tessalymainwindow.h"
#include "gui/sharing/sharing_services.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/sharing/sharing_test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

namespace {

using sharing_test::message_box_answer;

// Records the URLs the desktop is asked to open.
class url_catcher : public QObject {
    Q_OBJECT
public:
    // QDesktopServices calls the slot instead of the desktop for these three schemes. The handlers
    // hold for the whole process, so a catcher must exist before the click whose address it is to
    // record.
    url_catcher() {
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~url_catcher() override {
        // The list must match the constructor's, or a scheme would stay registered for a catcher
        // that is gone.
        for (const char* scheme : {"mailto", "http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    std::vector<QUrl> opened;
public slots:
    // Found by its name as a string, so renaming it without changing the constructor would still
    // compile but record nothing.
    void open(const QUrl& url) { opened.push_back(url); }
};

// A download-link window whose creation yields the given records.
class seeded_dlink_window : public DlinkWindow {
public:
    // No files are passed to the base window, since the records come from the seed and not from a
    // selection.
    seeded_dlink_window(const std::string& base, std::vector<DlinkRecord> seed)
        : DlinkWindow(nullptr, 1, QStringList(), base), seed_(std::move(seed)) {}

protected:
    bool create_records(std::vector<std::unique_ptr<DlinkRecord>>& records) override {
        // The window gets copies that it owns and may drop, and the seed stays as it was. An empty
        // seed gives false.
        for (const DlinkRecord& record : seed_) records.push_back(std::make_unique<DlinkRecord>(record));
        return !records.empty();
    }

private:
    std::vector<DlinkRecord> seed_;
};

// An upload-link window whose creation yields the given record, and whose update answers the
// given status instead of asking the platform when `status` is not 0.
class seeded_ulink_window : public ulink_window {
public:
    // Leaving the status out lets updates reach the platform, so one class serves both the real
    // change and the simulated failures.
    seeded_ulink_window(const std::string& folder, const std::string& base, UlinkRecord seed, int status = 0)
        : ulink_window(nullptr, 1, folder, base), seed_(std::move(seed)), status_(status) {}

protected:
    bool create_record(std::unique_ptr<UlinkRecord>& record) override {
        record = std::make_unique<UlinkRecord>(seed_);
        return true;
    }
    int update_record(const UlinkRecord& record, const LinkOptions& options) override {
        // With 500 the window sees that status and no request is made; with 0 the base class sends
        // the update.
        return status_ ? status_ : ulink_window::update_record(record, options);
    }

private:
    UlinkRecord seed_;
    int status_;
};

// Runs the window and, once its link shows (or its event loop runs), hands it to `act`.
template <class Window, class Act>
int run_window(Window& window, Act act) {
    // Queued before exec, which blocks, and run by the window's own event loop. The action is
    // copied into the timer's lambda, while the window is held by reference and must outlive exec,
    // as it does in the callers.
    QTimer::singleShot(0, &window, [&window, act] {
        // The macro keeps processing events while it waits, so the creation job can finish and
        // report to the window.
        QTRY_VERIFY_WITH_TIMEOUT(!window.jobRunning(), 10000);
        act(window);
    });
    return window.exec();
}

class LegacyLinkWindowsTest : public sharing_test::SharingTest {};

TEST_P(LegacyLinkWindowsTest, ADownloadLinkIsNeverShownWithoutAPlatformLink) {
    const std::string file = synced_file("report.txt", "report");
    // Needed before exec, as the error box opens while exec is still running.
    message_box_answer boxes;
    DlinkWindow window(nullptr, task_id, {QString::fromStdString(file)}, base_url());
    QString loading;
    // The loading text has to be read inside the event loop, because the failed creation closes
    // the window and exec returns only after that.
    QTimer::singleShot(0, &window, [&] {
        if (auto* label = window.findChild<QLabel*>(QStringLiteral("DlinkLoadingMsg"))) loading = label->text();
    });
    EXPECT_EQ(window.exec(), QDialog::Rejected);
    EXPECT_EQ(loading, QStringLiteral("Creation of the share link in progress..."));
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("The creation of the share link has failed.")});
    EXPECT_TRUE(window.url().empty());
    // The key exists even though the url is empty: the prefix and 32 letters or digits, 35
    // characters in all. The next test changes that length through the platform's settings.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^TL-[A-Za-z0-9]{32}$"))
                    .match(QString::fromStdString(window.key()))
                    .hasMatch())
        << window.key();
}

TEST_P(LegacyLinkWindowsTest, TheKeyLengthFollowsThePlatformConfiguration) {
    struct case_ {
        int length;
        const char* pattern;
    };
    // Zero and a negative length both leave the bare prefix, while 5 gives the prefix and five
    // characters, eight in all.
    for (const case_& c : {case_{0, "^TL-$"}, case_{-3, "^TL-$"}, case_{5, "^TL-[A-Za-z0-9]{5}$"}}) {
        // The length is spliced into the JSON text, so 5 ends it with "dlink_min_length":5 and
        // three closing braces. It is set before the window is made, and the upload-link window
        // follows it despite the setting's name.
        api_test::set_settings(*emulator, R"({"publicconfig":{"features":{"lock_read":true},"config":{"dlink_min_length":)" +
                                              std::to_string(c.length) + "}}}");
        message_box_answer boxes;
        ulink_window window(nullptr, task_id, root_path, base_url());
        EXPECT_EQ(window.exec(), QDialog::Rejected);
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(QString::fromStdString(window.key())).hasMatch())
            << c.length << " " << window.key();
    }
}

// All three creations fail; what differs is what the local tree knows of the folder, and that
// decides the message.
TEST_P(LegacyLinkWindowsTest, AnUploadLinkCreationErrorTellsWhetherTheFolderIsWritable) {
    // bob's space, which alice may only read, synced here.
    const QJsonObject space = api_test::control_json(
        *emulator, "POST", "spaces", R"({"owner":"bob","name":"Team","members":{"alice":{"can_read":true}}})");
    // Read through QVariant to keep a 64-bit id whole. A missing id becomes 0, which the check
    // below stops on.
    const std::int64_t space_id = space.value("id").toVariant().toLongLong();
    ASSERT_NE(space_id, 0);
    const std::string read_only = root_path + "/Team";
    QDir().mkpath(QString::fromStdString(read_only));
    folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
        // Gives the directory a node with the space's id in the task's local tree, so the folder
        // can be tied to the space that alice may only read.
        dbtest::add(entry->local_root.get(), dbtest::folder_node(space_id, "Team"));
    });
    const std::string writable = synced_folder("Mine");
    // This folder exists on disk, but the test adds no node for it to the local tree.
    const std::string unknown = root_path + "/Elsewhere";
    QDir().mkpath(QString::fromStdString(unknown));

    struct case_ {
        std::string folder;
        QString text;
    };
    // Only the folder known to be read-only gets the permission text. The unknown one gets the
    // same general text as the writable one, as nothing shows that a right is missing.
    for (const case_& c : {case_{read_only, gui_text("TL_GUI_NOTIFICATION_REMOTE_LOCK_NO_PERMISSION_ERROR")},
                           case_{writable, QStringLiteral("The creation of the deposit link has failed.")},
                           case_{unknown, QStringLiteral("The creation of the deposit link has failed.")}}) {
        message_box_answer boxes;
        ulink_window window(nullptr, task_id, c.folder, base_url());
        EXPECT_EQ(window.exec(), QDialog::Rejected);
        EXPECT_EQ(boxes.texts, std::vector<QString>{c.text}) << c.folder;
        EXPECT_EQ(window.record(), nullptr);
    }
}

TEST_P(LegacyLinkWindowsTest, ADownloadLinkWithAPasswordIsNeverAForcedDownload) {
    DlinkRecord one;
    one.key = "abc";
    one.path = "/data/reports/q3.pdf";
    // The password is what must switch the forced download off; the other values are there to be
    // read back from the options.
    one.password = "pw";
    one.expiration = "2031-05-06T00:00:00Z";
    one.download_limit = 12;
    one.acknowledgment = true;
    seeded_dlink_window window("https://files.example.com", {one});
    // Checked before the link shows, so that finding it unchecked later proves the window cleared
    // it.
    window.findChild<QCheckBox*>(QStringLiteral("DlinkForceDownload"))->setChecked(true);
    url_catcher urls;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known text, so that the final comparison cannot pass on something left in the clipboard
    // earlier.
    clipboard->setText(QStringLiteral("before"));
    const int result = run_window(window, [&](DlinkWindow& shown) {
        EXPECT_EQ(shown.url(), "https://files.example.com/dl/abc");
        EXPECT_FALSE(shown.findChild<QCheckBox*>(QStringLiteral("DlinkForceDownload"))->isChecked());
        EXPECT_EQ(shown.findChild<TessalyLineEdit*>(QStringLiteral("DlinkNbDownloads"))->text(), QStringLiteral("12"));
        // The field stays empty although the record has a password.
        EXPECT_EQ(shown.findChild<TessalyLineEdit*>(QStringLiteral("DlinkPassword"))->text(), QString());
        EXPECT_EQ(shown.findChild<QLabel*>(QStringLiteral("DlinkLinkedFilesTitle"))->text(),
                  QStringLiteral("1 attachment:"));
        EXPECT_TRUE(shown.findChild<QCheckBox*>(QStringLiteral("DlinkAcknowledgment"))->isChecked());
        QLabel* file_label = nullptr;
        // Keeps the last label found, which must show the name without its folders:
        // /data/reports/q3.pdf becomes q3.pdf.
        for (QLabel* label : shown.findChild<QWidget*>(QStringLiteral("DlinkFilesContainer"))->findChildren<QLabel*>())
            file_label = label;
        ASSERT_NE(file_label, nullptr);
        EXPECT_EQ(file_label->text(), QStringLiteral("q3.pdf"));
        // Emits the button's signal by name, with no mouse event, so neither position nor focus
        // matters.
        QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DlinkGotoButton")), "clicked");
        QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DlinkCopyLink")), "clicked");
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(clipboard->text(), QStringLiteral("https://files.example.com/dl/abc"));
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://files.example.com/dl/abc")));
}

TEST_P(LegacyLinkWindowsTest, TheOptionsPanelOpensAndClosesAndTheDeletionRejects) {
    DlinkRecord a;
    a.key = "k1";
    a.path = "/d/a.txt";
    // A copy that keeps the key k1 and changes only the path: two files behind one link, hence one
    // url and a plural title.
    DlinkRecord b = a;
    b.path = "/d/b.txt";
    seeded_dlink_window window("http://h:8080", {a, b});
    const int result = run_window(window, [&](DlinkWindow& shown) {
        EXPECT_EQ(shown.url(), "http://h:8080/dl/k1");
        EXPECT_EQ(shown.findChild<QLabel*>(QStringLiteral("DlinkLinkedFilesTitle"))->text(),
                  QStringLiteral("2 attachments:"));
        EXPECT_EQ(shown.size(), QSize(430, 130));
        QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DlinkOptions")), "clicked");
        // The panel adds 350 pixels to the height of 130. The size is polled because it need not
        // be reached by the time the click returns.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), QSize(430, 480), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(shown.findChild<QWidget*>(QStringLiteral("DlinkWhiteBlock"))->isVisible(), 3000);
        EXPECT_TRUE(shown.optionsOpen());
        // Deleting also ends the event loop. The checks after it read the window object, which
        // outlives exec, and expect the closed size again although the panel was open.
        QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DlinkDeleteLink")), "clicked");
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(window.records().empty());
    EXPECT_TRUE(window.url().empty());
    EXPECT_EQ(window.size(), QSize(430, 130));
}

TEST_P(LegacyLinkWindowsTest, AnUploadLinkIsChangedOnThePlatformAndItsMailCarriesTheLink) {
    std::int64_t folder_id = 0;
    const std::string folder = synced_folder("Drop", &folder_id);
    UploadLink made;
    // The link is created on the emulator for real, because the update below goes to the platform
    // and needs an id that exists there.
    ASSERT_TRUE(client.create_upload_link(folder_id, made));
    UlinkRecord record;
    record.id = made.id;
    record.key = made.key.toStdString();
    // No status is given, so saving calls the real update.
    seeded_ulink_window window(folder, base_url(), record);
    url_catcher urls;
    message_box_answer boxes;
    const int result = run_window(window, [&](ulink_window& shown) {
        EXPECT_EQ(shown.url(), base_url() + "/ul/" + record.key);
        shown.findChild<TessalyLineEdit*>(QStringLiteral("DepositKey"))->setText(QStringLiteral("renamed"));
        QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DepositOptions")), "clicked");
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), QSize(430, 310), 3000);
        QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DepositSaveSettings")), "clicked");
        // An idle job alone proves little, since it could be seen before the save starts. The
        // closed size and the new key together show that the change has been taken over.
        QTRY_VERIFY_WITH_TIMEOUT(!shown.jobRunning() && shown.size() == QSize(430, 130) && shown.record() &&
                                     shown.record()->key == "renamed",
                                 5000);
        EXPECT_EQ(shown.url(), base_url() + "/ul/renamed");
        QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DepositSendByMail")), "clicked");
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.empty());
    // Asks the emulator itself, so the new key is checked on the platform and not just in the
    // window; a single link means it was renamed, not added.
    const QJsonArray links = api_test::control_json(*emulator, "GET", "ulinks").value("ulinks").toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].toObject().value("key").toString(), QStringLiteral("renamed"));
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0].scheme(), QStringLiteral("mailto"));
    // Full decoding turns the escaped line breaks of the mailto address back into characters,
    // which gives three empty lines before the link.
    const QString body = QUrlQuery(urls.opened[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    EXPECT_EQ(body, QString::fromStdString("\n\n\n" + base_url() + "/ul/renamed"));
}

TEST_P(LegacyLinkWindowsTest, AFailedUploadLinkChangeSaysWhetherTheDateWasTheCause) {
    struct case_ {
        int status;
        bool with_date;
        QString text;
    };
    const QString expiry = QStringLiteral(
        "The expiration date is probably invalid. The expiration date must not exceed the configuration parameter of "
        "the plateform 'datev_max'");
    const QString general = QStringLiteral("An error occurred while changing the deposit link.");
    // The date is blamed only when both conditions hold: status 500 and a record with an
    // expiration. A 500 without a date and a 403 with one both get the general text.
    for (const case_& c : {case_{500, true, expiry}, case_{500, false, general}, case_{403, true, general}}) {
        UlinkRecord record;
        // The id needs no link on the platform, as each case has a status other than 0 and no
        // update is sent.
        record.id = 77;
        record.key = "key";
        if (c.with_date) record.expiration = "2031-01-01T00:00:00Z";
        seeded_ulink_window window(root_path, base_url(), record, c.status);
        message_box_answer boxes;
        run_window(window, [&](ulink_window& shown) {
            QMetaObject::invokeMethod(shown.findChild<TessalyButton*>(QStringLiteral("DepositSaveSettings")), "clicked");
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.empty(), 5000);
            // The box can appear while the job is still ending, so the window is closed only once
            // the job is over.
            QTRY_VERIFY_WITH_TIMEOUT(!shown.jobRunning(), 5000);
            // Ends exec, whose result does not matter here.
            shown.reject();
        });
        EXPECT_EQ(boxes.texts, std::vector<QString>{c.text}) << c.status << c.with_date;
        ASSERT_NE(window.record(), nullptr);
        // A refused change leaves the record in place with its key.
        EXPECT_EQ(window.record()->key, "key");
    }
}

// The hub opens the older windows through the sharing services.
TEST_P(LegacyLinkWindowsTest, TheHubOpensTheOlderWindows) {
    install_sharing_services();
    const std::string file = synced_file("notes.txt", "notes");
    TessalyMainWindow hub;
    message_box_answer boxes;
    // Emitting the hub's signal runs the whole window, error box included, before it returns. The
    // texts can therefore be compared right after the two calls, in the order of the calls.
    hub.dlinkCreationAsked({QString::fromStdString(file)}, task_id);
    // This folder is never created, and the deposit window still ends with its own creation error.
    hub.ulinkCreationAsked(QString::fromStdString(root_path + "/nowhere"), task_id);
    EXPECT_EQ(boxes.texts, (std::vector<QString>{QStringLiteral("The creation of the share link has failed."),
                                                 QStringLiteral("The creation of the deposit link has failed.")}));
}

// A single value, so each test runs once, with its name suffix made by scheme_name.
INSTANTIATE_TEST_SUITE_P(, LegacyLinkWindowsTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace

#include "legacy_link_windows_test.moc"
