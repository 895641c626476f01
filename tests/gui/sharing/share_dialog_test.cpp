// The share dialog's link side, offscreen, on the real configuration holder: the link it shows,
// the objects dropped on it, the rights offered, the options applied when the options page is
// left, and the corner notice.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/publicconfig.h"
#include "api/translate_qstring.h"
#include "database/configurationmanager.h"
#include "database/serverconfig.h"
#include "gui/sharing/configurationsharewidget.h"
#include "gui/sharing/linkitemwidget.h"
#include "gui/sharing/sharelinkemailwidget.h"
#include "gui/sharing/togglebutton.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QPointer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Changes the process-wide settings from which the dialog takes scheme, host and port for its
// link. They outlive a test, so the fixture's SetUp() writes them again before each one.
void useServer(const std::string& host, int port, bool ssl) {
    configurationmanager::instance()->set_login_settings(host, port, ssl, "", "", "", "", false, "", proxyconfig(),
                                                         false, true);
}

// The caller keeps ownership and passes the dialog a bare pointer. The tests hold the node in a
// local until they end, so it is there for as long as they use the dialog.
std::unique_ptr<FileInfo> file(std::int64_t id, const char* name, std::uint64_t size, bool canEdit) {
    auto node = std::make_unique<FileInfo>();
    node->id = id;
    node->name = name;
    node->size = size;
    node->can_edit = canEdit;
    return node;
}

// Takes flags and canEdit separately because the two can disagree, which the test of the modify
// right uses.
std::unique_ptr<FolderInfo> folder(std::int64_t id, const char* name, std::int32_t flags, bool canEdit) {
    auto node = std::make_unique<FolderInfo>();
    node->id = id;
    node->name = name;
    node->flags = flags;
    node->can_edit = canEdit;
    return node;
}

// Single entries of a combo box are disabled through its item model, so that is where the state is
// read. The position must exist: item() returns null for one that does not, such as the -1
// findText() gives when it finds nothing.
bool itemEnabled(QComboBox* box, int position) {
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    return model && model->item(position)->isEnabled();
}

// Each test starts with a shown dialog on share.example.org without a public configuration.
// Options take effect when their page is left, so the tests change them between configure() and
// goBack().
class ShareDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        useServer("share.example.org", 443, true);
        open(nullptr);
    }

    void open(const publicconfig* config) {
        // A second call builds the new dialog and then deletes the old one together with its
        // options page. Pointers taken from the earlier dialog are dead after that, which is why
        // page is fetched again below.
        widget = std::make_unique<ShareLinkEmailWidget>(nullptr, config);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        page = widget->optionsPage();
    }

    // A missing widget is recorded as a failure with its name, but the test goes on and gets a
    // null pointer back.
    template <class T>
    T* child(QWidget* parent, const char* name) {
        T* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The button is a parameter because each tab has its own way into the one shared options page.
    // A failed assertion in here ends just this helper; the calling test goes on.
    void configure(const char* button) {
        QTest::mouseClick(child<QToolButton>(widget.get(), button), Qt::LeftButton);
        ASSERT_EQ(widget->form().stackedWidget->currentWidget(), page);
    }
    void goBack() { QTest::mouseClick(child<QPushButton>(page, "pushButtonMoveBack"), Qt::LeftButton); }
    // Entries are matched by their translated text, so the helper does not depend on the language.
    // The key must belong to an entry of the link box, as a text not found gives -1 and would
    // clear the selection.
    void selectRights(const char* key) {
        QComboBox* box = widget->form().accessComboBoxLink;
        box->setCurrentIndex(box->findText(translate_qstring(key)));
    }

    std::unique_ptr<ShareLinkEmailWidget> widget;
    ConfigurationShareWidget* page = nullptr;
};

}  // namespace

TEST_F(ShareDialogTest, TheLinkAppearsWithTheFirstObjectOnTheConfiguredPlatform) {
    EXPECT_TRUE(widget->linkText().isEmpty());
    // Index 1 is the link tab, on which the dialog opens; index 0 is the e-mail tab.
    EXPECT_EQ(widget->form().tabWidget->currentIndex(), 1);
    auto node = file(11, "a.txt", 10, true);
    widget->addFile(node.get(), "/tmp/a.txt");
    // Port 443 with SSL leaves no port in the address, and without a public configuration the key
    // is 32 letters and digits long.
    const QRegularExpression shape(QStringLiteral("^https://share\\.example\\.org/#share/([A-Za-z0-9]{32})$"));
    const auto match = shape.match(widget->linkText());
    ASSERT_TRUE(match.hasMatch()) << widget->linkText().toStdString();
    EXPECT_EQ(match.captured(1), widget->workingLink().key);
    EXPECT_EQ(widget->workingLink().flags, share_flags::PreviewAndDownload);

    // Another dialog draws another key.
    ShareLinkEmailWidget other(nullptr, nullptr);
    EXPECT_NE(other.workingLink().key, widget->workingLink().key);
}

TEST_F(ShareDialogTest, PortAndKeyLengthShapeTheLink) {
    useServer("10.0.0.5", 8080, false);
    publicconfig config;
    // A length of 0 gives an empty key, so the expected link ends right after "#share/". Port 8080
    // is written out, and without SSL the scheme is http.
    config.dlink_min_length = 0;
    open(&config);
    // No object has been added in this test; choosing a right is enough to make the link text
    // appear.
    selectRights("TL_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY");
    EXPECT_EQ(widget->linkText(), QStringLiteral("http://10.0.0.5:8080/#share/"));
    config.dlink_min_length = 7;
    // The length is read when a dialog is built, so checking 7 takes a new dialog.
    ShareLinkEmailWidget seven(nullptr, &config);
    EXPECT_EQ(seven.workingLink().key.size(), 7);
    EXPECT_EQ(ShareLinkEmailWidget::shareUrl(QStringLiteral("k")), QStringLiteral("http://10.0.0.5:8080/#share/k"));
}

TEST_F(ShareDialogTest, DroppedFoldersAndFilesAreReportedInOrderAndOthersSkipped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sub = dir.filePath("sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    for (const char* name : {"one.txt", "two.txt"}) {
        QFile out(dir.filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    QSignalSpy files(widget.get(), &ShareLinkEmailWidget::newFileAdded);
    QSignalSpy folders(widget.get(), &ShareLinkEmailWidget::newFolderAdded);
    // The drag events borrow this object without owning it, so it must outlive both of them and is
    // deleted by hand afterwards.
    auto* data = new QMimeData;
    // Of the five addresses, three name something that exists on disk. The web address and the
    // missing file have to be passed over without stopping the ones after them.
    data->setUrls({QUrl::fromLocalFile(dir.filePath("two.txt")), QUrl(QStringLiteral("https://example.org/x")),
                   QUrl::fromLocalFile(sub), QUrl::fromLocalFile(dir.filePath("missing.txt")),
                   QUrl::fromLocalFile(dir.filePath("one.txt"))});

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &drop);
    delete data;

    // The order is that of the drop, not of the names: "two.txt" comes before "one.txt". Folders
    // arrive through a signal of their own, so the order between the two kinds is not checked.
    ASSERT_EQ(files.count(), 2);
    EXPECT_EQ(files.at(0).at(0).toString(), QFileInfo(dir.filePath("two.txt")).absoluteFilePath());
    EXPECT_EQ(files.at(1).at(0).toString(), QFileInfo(dir.filePath("one.txt")).absoluteFilePath());
    ASSERT_EQ(folders.count(), 1);
    EXPECT_EQ(folders.at(0).at(0).toString(), QFileInfo(sub).absoluteFilePath());

    QMimeData text;
    text.setText(QStringLiteral("not urls"));
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(ShareDialogTest, ModifyIsOfferedOnlyWhileEveryObjectMayBeEdited) {
    QComboBox* link = widget->form().accessComboBoxLink;
    QComboBox* email = widget->form().accessComboBoxEmail;
    const int modify = link->findText(translate_qstring("TL_GUI_COMBOBOX_RIGHT_MODIFY"));
    // The fixed position matters because the same index is used below for the e-mail box, whose
    // entries are not searched.
    ASSERT_EQ(modify, 3);
    EXPECT_EQ(link->currentText(), translate_qstring("TL_GUI_COMBOBOX_RIGHT_PREVIEW_AND_DOWNLOAD"));

    auto editable = file(1, "a.txt", 1, true);
    auto locked = file(2, "b.txt", 1, false);
    widget->addFile(editable.get(), "/tmp/a.txt");
    EXPECT_TRUE(itemEnabled(link, modify));
    // One object that may not be edited is enough to withdraw the right, in both boxes at once.
    widget->addFile(locked.get(), "/tmp/b.txt");
    EXPECT_FALSE(itemEnabled(link, modify));
    EXPECT_FALSE(itemEnabled(email, modify));

    QSignalSpy removed(widget.get(), &ShareLinkEmailWidget::fileRemoved);
    // The row is found by its id, so the test does not rely on the order in which rows were added.
    LinkItemWidget* lockedRow = nullptr;
    for (auto* row : widget->findChildren<LinkItemWidget*>())
        if (row->id() == 2) lockedRow = row;
    ASSERT_NE(lockedRow, nullptr);
    QTest::mouseClick(lockedRow->findChild<QToolButton*>("removeBtn"), Qt::LeftButton);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toULongLong(), 2u);
    // Removing the locked file leaves the editable one, so the right has to be worked out again
    // from what remains rather than stay disabled.
    EXPECT_TRUE(itemEnabled(link, modify));
    EXPECT_TRUE(itemEnabled(email, modify));

    // A folder's row follows its 0x40 flag; what it disables when added follows can_edit.
    auto shared = folder(3, "Docs", 0x40, false);
    widget->addFolder(shared.get(), "/tmp/Docs");
    // The folder has can_edit false, so modify is withdrawn, although its row is marked editable
    // because of the flag 0x40.
    EXPECT_FALSE(itemEnabled(link, modify));
    QSignalSpy folderRemoved(widget.get(), &ShareLinkEmailWidget::folderRemoved);
    for (auto* row : widget->findChildren<LinkItemWidget*>())
        if (row->id() == 3) {
            EXPECT_TRUE(row->properties.value("canEdit").toBool());
            QTest::mouseClick(row->findChild<QToolButton*>("removeBtn"), Qt::LeftButton);
        }
    EXPECT_EQ(folderRemoved.count(), 1);
    // Just "a.txt" is left now, which may be edited, so the right is offered again.
    EXPECT_TRUE(itemEnabled(link, modify));
}

TEST_F(ShareDialogTest, LeavingTheOptionsPageClampsAFarExpiryAndRefusesAPastOne) {
    auto node = file(1, "a.txt", 1, true);
    widget->addFile(node.get(), "/tmp/a.txt");
    configure("button_Configuration");
    auto* expiry = child<QDateTimeEdit>(page, "dateTimeEditExpirationDate");
    QSignalSpy saved(widget.get(), &ShareLinkEmailWidget::saveRequested);

    // The limit is 30 days from now, so 45 days is beyond it and has to be cut back to 30, not
    // refused.
    const QDateTime far = QDateTime::currentDateTime().addDays(45);
    // Emitting the page's signal directly gives the dialog a date without going through the modal
    // calendar.
    emit page->expirationDateChanged(far);
    goBack();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(widget->form().stackedWidget->currentWidget(), widget->form().shareLinkPage);
    const QDateTime stored = widget->workingLink().expiration_date;
    const QDateTime latest = QDateTime::currentDateTime().addDays(30);
    // The dialog read the clock a little earlier than this test did, so the two moments may differ
    // by up to 5 seconds.
    EXPECT_LE(qAbs(stored.secsTo(latest)), 5);
    // The field shows the shortened date too, so the user sees the expiry that was really stored.
    EXPECT_EQ(expiry->dateTime().date(), latest.date());

    configure("button_Configuration");
    // A date in the past is not corrected but refused: nothing is saved, the options page stays in
    // front with its message, and the link keeps the expiry stored before.
    emit page->expirationDateChanged(QDateTime::currentDateTime().addDays(-1));
    goBack();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(widget->form().stackedWidget->currentWidget(), page);
    auto* error = child<QLabel>(page, "labelOptionsError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), translate_qstring("TLV2_EXPIRATION_DATE_PAST"));
    EXPECT_EQ(widget->workingLink().expiration_date, stored);
}

TEST_F(ShareDialogTest, TheExpiryGivenByTheControllerIsTheLinksAtOnce) {
    const QDateTime inAMonth = QDateTime::currentDateTime().addDays(30);
    // A date set this way reaches the link without a visit to the options page, while a date
    // chosen on that page waits until the page is left.
    widget->setExpirationDate(inAMonth);
    EXPECT_EQ(widget->workingLink().expiration_date, inAMonth);
    EXPECT_EQ(child<QDateTimeEdit>(page, "dateTimeEditExpirationDate")->dateTime().date(), inAMonth.date());
    QSignalSpy copies(widget.get(), &ShareLinkEmailWidget::linkCopyRequested);
    QTest::mouseClick(widget->form().linkCopyBtn, Qt::LeftButton);
    ASSERT_EQ(copies.count(), 1);
    // The copy signal carries the whole link, options included, so its receiver gets the expiry
    // along with the key.
    EXPECT_EQ(copies.at(0).at(0).value<ShareLinkEmail>().expiration_date, inAMonth);
}

TEST_F(ShareDialogTest, OptionBitsSurviveLaterRightsChangesAndProtectionOffWithdrawsThePassword) {
    auto node = file(1, "a.txt", 1, true);
    widget->addFile(node.get(), "/tmp/a.txt");
    // This right is chosen first because the single download toggle is enabled for it; with the
    // default, preview and download, the toggle is disabled.
    selectRights("TL_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY");
    configure("button_Configuration");
    EXPECT_TRUE(page->singleDownloadToggle()->isEnabled());
    page->protectionToggle()->setChecked(true);
    QSignalSpy generated(widget.get(), &ShareLinkEmailWidget::randomPasswordRequested);
    QTest::mouseClick(child<QPushButton>(page, "pushButtonGeneratePassword"), Qt::LeftButton);
    EXPECT_EQ(generated.count(), 1);
    // The click above merely asks for a password. The answer comes back through setPassword(),
    // which the test calls itself here.
    widget->setPassword(QStringLiteral("abcdefgh12345678"));
    page->downloadNotificationToggle()->setChecked(true);
    page->singleDownloadToggle()->setChecked(true);
    QTest::keyClicks(child<QLineEdit>(page, "lineEditName"), "Quarter");
    goBack();

    ShareLinkEmail link = widget->workingLink();
    // The flags combine one access right with a bit for each option, and leaving the page adds the
    // three bits to the right chosen before.
    EXPECT_EQ(link.flags, share_flags::DownloadOnly | share_flags::PasswordProtection |
                              share_flags::DownloadNotification | share_flags::SingleDownload);
    EXPECT_EQ(link.password, QStringLiteral("abcdefgh12345678"));
    EXPECT_EQ(link.name, QStringLiteral("Quarter"));

    // Changing the rights afterwards keeps the chosen options.
    selectRights("TL_GUI_COMBOBOX_RIGHT_PREVIEW_ONLY");
    QSignalSpy copies(widget.get(), &ShareLinkEmailWidget::linkCopyRequested);
    QTest::mouseClick(widget->form().linkCopyBtn, Qt::LeftButton);
    ASSERT_EQ(copies.count(), 1);
    const ShareLinkEmail copied = copies.at(0).at(0).value<ShareLinkEmail>();
    // Only the right changes, from download only to preview only; the option bits stay, even the
    // one for the single download chosen under the earlier right.
    EXPECT_EQ(copied.flags, share_flags::PreviewOnly | share_flags::PasswordProtection |
                                share_flags::DownloadNotification | share_flags::SingleDownload);
    EXPECT_EQ(copies.at(0).at(1).toString(), widget->linkText());

    // Protection switched off: no password and no protection bit go out.
    configure("button_Configuration");
    page->protectionToggle()->setChecked(false);
    page->downloadNotificationToggle()->setChecked(false);
    goBack();
    link = widget->workingLink();
    // Two toggles were switched off and their bits are gone, along with the password. The single
    // download toggle was not touched, so its bit is still there beside the right.
    EXPECT_TRUE(link.password.isEmpty());
    EXPECT_EQ(link.flags, share_flags::PreviewOnly | share_flags::SingleDownload);
}

TEST_F(ShareDialogTest, PasswordModeWithoutAPasswordIsRefused) {
    configure("button_Configuration");
    // Switching protection on preselects the password mode with an empty field, which is the state
    // the next attempt to leave must refuse.
    page->protectionToggle()->setChecked(true);
    QSignalSpy saved(widget.get(), &ShareLinkEmailWidget::saveRequested);
    goBack();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(child<QLabel>(page, "labelOptionsError")->text(), translate_qstring("TLV2_PROTECTION_PASSWORD_EMPTY"));
    // After the refusal the page is still open with protection on, so typing a password and going
    // back again is enough to save.
    QTest::keyClicks(child<QLineEdit>(page, "lineEditPassword"), "typed");
    goBack();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(widget->workingLink().password, QStringLiteral("typed"));
    EXPECT_FALSE(child<QLabel>(page, "labelOptionsError")->isVisible());
}

TEST_F(ShareDialogTest, TheEmailTabOffersSmsAndDecidesUniqueDownloadByItsOwnRights) {
    widget->form().tabWidget->setCurrentIndex(0);
    QComboBox* email = widget->form().accessComboBoxEmail;
    // Sets the right of the e-mail tab alone; the link tab keeps its default, preview and
    // download.
    email->setCurrentIndex(email->findText(translate_qstring("TL_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY")));
    configure("button_ConfigurationEmail");
    EXPECT_TRUE(page->singleDownloadToggle()->isEnabled());
    page->protectionToggle()->setChecked(true);
    EXPECT_TRUE(child<QRadioButton>(page, "radioButtonSMSProtection")->isVisible());
    child<QRadioButton>(page, "radioButtonSMSProtection")->click();
    goBack();
    EXPECT_TRUE(widget->phoneNumbersRequired());
    // The link still carries the link tab's right and gains just the SMS bit. The right chosen in
    // the e-mail box decides there whether the single download is enabled, but does not enter
    // these flags.
    EXPECT_EQ(widget->workingLink().flags, share_flags::PreviewAndDownload | share_flags::SmsProtection);
    EXPECT_TRUE(widget->workingLink().password.isEmpty());

    widget->form().tabWidget->setCurrentIndex(1);
    configure("button_Configuration");
    // The same page now follows the link tab: its right is still preview and download, so the
    // single download is disabled, and the SMS mode disappears.
    EXPECT_FALSE(page->singleDownloadToggle()->isEnabled());
    EXPECT_FALSE(child<QRadioButton>(page, "radioButtonSMSProtection")->isVisible());
}

TEST_F(ShareDialogTest, TheToastShowsInTheCornerClosesNoWindowAndGoesAway) {
    // A second window that must survive the notice, just as the dialog must.
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    widget->showToast(QStringLiteral("Link copied"), QColor("#DFF2BF"));
    QWidget* toast = nullptr;
    // The notice is a window of its own and not a child of the dialog, so it is searched by name
    // among the top-level windows.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "shareToast" && top->isVisible()) toast = top;
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(other.isVisible());
    // The notice appears on the screen that holds the mouse pointer. screenAt() gives null when no
    // screen contains the point, and then the primary screen counts.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    // QRect::right() is one less than the real edge, hence the + 1 on both sides. On an 800 by 600
    // screen at the origin the notice ends at x = 790 and y = 540, that is 10 and 60 pixels from
    // the edges.
    EXPECT_EQ(toast->geometry().right() + 1, area.right() + 1 - 10);
    EXPECT_EQ(toast->geometry().bottom() + 1, area.bottom() + 1 - 60);
    auto* label = toast->findChild<QLabel*>();
    EXPECT_EQ(label->text(), QStringLiteral("Link copied"));
    // The colour went in as "#DFF2BF" but is expected in lower case, the way QColor::name() writes
    // it.
    EXPECT_TRUE(label->styleSheet().contains("#dff2bf"));

    QPointer<QWidget> watched(toast);
    // Waits until the notice should have gone and then runs deletions still queued, so the pointer
    // is null only if the notice was really deleted and not just hidden.
    QTest::qWait(3300);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST_F(ShareDialogTest, AScreenOfTwiceTheDensityScalesFontIconsAndMinimumSizes) {
    // Font size and spacing depend on the platform, so they are read first and later compared as
    // multiples.
    const qreal pointSize = widget->font().pointSizeF();
    const int spacing = widget->form().horizontalLayout_Main->spacing();
    // Emitting the screen's signal is enough to make the dialog scale, with no second screen
    // needed. The factor is measured against 96 dots per inch, so 192 means 2.
    emit QGuiApplication::primaryScreen()->logicalDotsPerInchChanged(192);
    EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), pointSize * 2);
    // At a factor of 2 this means a base of 32 by 32 pixels, which at 144 dots per inch, a factor
    // of 1.5, gives the 48 checked below.
    EXPECT_EQ(widget->form().button_Configuration->iconSize(), QSize(64, 64));
    EXPECT_EQ(widget->form().button_ConfigurationEmail->iconSize(), QSize(64, 64));
    EXPECT_EQ(widget->form().scrollArea_DragDrop->minimumSize(), QSize(400, 200));
    EXPECT_EQ(widget->form().tabWidget->minimumSize(), QSize(800, 600));
    EXPECT_EQ(widget->form().horizontalLayout_Main->spacing(), spacing * 2);
    // Icons and minimum sizes come from fixed bases; spacings multiply.
    emit QGuiApplication::primaryScreen()->logicalDotsPerInchChanged(144);
    EXPECT_EQ(widget->form().button_Configuration->iconSize(), QSize(48, 48));
    // The spacing is multiplied by what it already is: doubled before, now times 1.5, so three
    // times the original. A spacing of 6 would go to 12 and then 18.
    EXPECT_EQ(widget->form().horizontalLayout_Main->spacing(), spacing * 3);
}

TEST_F(ShareDialogTest, TheFilePickerReportsEachChosenFileInOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"one.txt", "two.txt"}) {
        QFile out(dir.filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    QSignalSpy files(widget.get(), &ShareLinkEmailWidget::newFileAdded);
    const QString folder = dir.path();
    // The picker blocks the click in its own event loop, so its answer is prepared beforehand. The
    // timer repeats every 20 ms until a file dialog is the active modal window, however long that
    // takes to open.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, folder] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!picker) return;
        // Stopped before anything else, so that a further tick cannot answer the same picker
        // twice. The timer has no parent and therefore deletes itself.
        timer->stop();
        timer->deleteLater();
        EXPECT_EQ(picker->windowTitle(), QStringLiteral("Select Files"));
        EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFiles);
        picker->setDirectory(folder);
        // Several files are typed as quoted names separated by a space, relative to the directory
        // set just before. They are given against the alphabet to show that the order typed is the
        // order reported.
        picker->findChild<QLineEdit*>("fileNameEdit")->setText(QStringLiteral("\"two.txt\" \"one.txt\""));
        // QFileDialog declares accept() protected while QDialog has it public. Since it is
        // virtual, the call through the base class still runs the file dialog's own version.
        static_cast<QDialog*>(picker)->accept();
    });
    timer->start();
    QTest::mouseClick(widget->form().button_SelectFiles, Qt::LeftButton);
    ASSERT_EQ(files.count(), 2);
    EXPECT_EQ(files.at(0).at(0).toString().toStdString(), QFileInfo(dir.filePath("two.txt")).absoluteFilePath().toStdString());
    EXPECT_EQ(files.at(1).at(0).toString().toStdString(), QFileInfo(dir.filePath("one.txt")).absoluteFilePath().toStdString());
}

TEST_F(ShareDialogTest, TheFolderPickerReportsTheChosenFolderAndNothingWhenCancelled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString chosen = dir.filePath("Chosen");
    ASSERT_TRUE(QDir().mkpath(chosen));
    QSignalSpy folders(widget.get(), &ShareLinkEmailWidget::newFolderAdded);

    // Prepares the answer to the next file picker and must be called before the click that opens
    // it, since that click does not return until the picker closes.
    const auto answer = [](std::function<void(QFileDialog*)> act) {
        auto* timer = new QTimer;
        timer->setInterval(20);
        // Timer and action are captured by value because this helper has long returned when the
        // timer fires.
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!picker) return;
            timer->stop();
            timer->deleteLater();
            act(picker);
        });
        timer->start();
    };
    answer([](QFileDialog* picker) { picker->reject(); });
    QTest::mouseClick(widget->form().button_SelectFolders, Qt::LeftButton);
    // A cancelled picker reports no folder at all, not an empty path.
    EXPECT_EQ(folders.count(), 0);

    answer([chosen](QFileDialog* picker) {
        EXPECT_EQ(picker->windowTitle(), QStringLiteral("Select Folder"));
        // A folder picker answers with the folder it shows.
        picker->setDirectory(chosen);
        static_cast<QDialog*>(picker)->accept();
    });
    QTest::mouseClick(widget->form().button_SelectFolders, Qt::LeftButton);
    ASSERT_EQ(folders.count(), 1);
    EXPECT_EQ(folders.at(0).at(0).toString().toStdString(), QFileInfo(chosen).absoluteFilePath().toStdString());
}
