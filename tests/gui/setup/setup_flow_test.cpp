// The setup flow's pages and their order, with the folder selection and the priority question
// given through the flow's factory as small recording pages: which page each outcome leads to,
// when the priority is asked, that the flow ends only once the selection is stored, and that
// closing the window ends the application.

#include "core/seam.h"
#include "core/translations.h"
#include "gui/setup/platformcontroller.h"
#include "gui/setup/platformwidget.h"
#include "gui/setup/rootfoldercontroller.h"
#include "gui/setup/rootfolderwidget.h"
#include "gui/setup/setup_folder_pages.h"
#include "gui/setup/setupcontroller.h"
#include "gui/setup/setupwidget.h"
#include "setup_test_support.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

// A selection page that records what the flow asks of it. Its save stores nothing: it answers
// saved() or, when told to, stays and reports nothing.
class RecordingSelection : public WidgetController {
    Q_OBJECT

public:
    explicit RecordingSelection(QWidget* parent) : WidgetController(new QLabel(QStringLiteral("selection"), parent), nullptr) {}
    // One entry per call of save, in order, with the direction kept as a number; its size tells
    // how often the flow asked.
    std::vector<std::pair<QString, int>> saves;
    // Makes save keep silent after recording, as a selection that could not be stored.
    bool refuse = false;
    // Plays the user pressing Synchronise. The size is made up from the count: confirm(2) reports
    // 2 folders and 200 bytes.
    void confirm(qulonglong folders) { emit foldersSelected(folders, folders * 100); }
    void cancel() { emit canceled(); }

signals:
    void foldersSelected(qulonglong folderCount, qulonglong sizeInBytes);
    void canceled();
    void saved();
    void finished();

public slots:
    void save(QString rootPath, SyncDirection direction) {
        // Recorded before saved() is emitted, since the flow reacts to that signal at once and may
        // end within the call.
        saves.emplace_back(rootPath, static_cast<int>(direction));
        if (!refuse) emit saved();
    }
};

// Stands in for the question about which side wins. It opens without blocking, so a test can look
// at the flow while the question is on screen and answer it later.
class RecordingPriority : public QDialog {
    Q_OBJECT

public:
    explicit RecordingPriority(QWidget* parent) : QDialog(parent) {}
    QStringList asked;
    // Closes the question, then reports the path it was last asked about. The flow must have asked
    // at least once, as last() needs a non-empty list.
    void answer(SyncDirection direction) {
        hide();
        emit prioritySelected(asked.last(), direction);
    }

signals:
    void prioritySelected(QString rootPath, SyncDirection syncDirection);

public slots:
    // This overload hides QDialog's own show(), hence the qualified call below.
    void show(QString path) {
        asked << path;
        QDialog::show();
    }
};

namespace {

class recording_pages : public setup_folder_pages {
public:
    WidgetController* createFolderSelection(QWidget* parent) override {
        // The pointer is kept for the tests but not owned here. Each newly opened setup replaces
        // it, so it belongs to the latest one.
        selection = new RecordingSelection(parent);
        return selection;
    }
    QDialog* createSyncPriorityDialog(QWidget* parent) override {
        priority = new RecordingPriority(parent);
        return priority;
    }
    // The selection lives as long as the flow, the question as long as its window.
    RecordingSelection* selection = nullptr;
    RecordingPriority* priority = nullptr;
};

// A deleted dialog and a hidden one both count as not shown.
bool shown(const QPointer<QDialog>& window) {
    const QDialog* d = window.data();
    return d != nullptr && d->isVisible();
}

class SetupFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        // Kept in the fixture as well as in the seam, so the tests can reach the pages the flow
        // has created. It must be installed before open(), because the setup creates its folder
        // pages when it is built.
        pages = std::make_shared<recording_pages>();
        seam<setup_folder_pages>::install(pages);
    }

    // The setup as the program opens it, its dialog shown.
    std::unique_ptr<SetupController> open() {
        auto setup = std::make_unique<SetupController>(nullptr);
        setup->show();
        window = setup->dialog();
        return setup;
    }
    static int page(SetupController& setup) { return setup.form()->currentPage(); }
    // The root folder made to hold something, through the page's chooser.
    static void chooseRoot(SetupController& setup, const QString& path) {
        // Prepared before the chooser is opened, since selectRootFolder brings up the dialog this
        // object answers.
        setup_test::modal_answer<QFileDialog> pick(true, [&](QFileDialog* d) { setup_test::pick_folder(d, path); });
        setup.rootFolderPage()->selectRootFolder();
    }

    std::shared_ptr<recording_pages> pages;
    QPointer<QDialog> window;
};

// Tests the page container by itself, without the controller: the first page added becomes
// current, and later ones do not move it.
TEST_F(SetupFlowTest, PagesFollowEachOther) {
    SetupWidget pagesWidget(nullptr);
    EXPECT_EQ(pagesWidget.currentPage(), -1);
    auto* a = new QLabel("a");
    auto* b = new QLabel("b");
    auto* c = new QLabel("c");
    pagesWidget.addPage(0, a);
    EXPECT_EQ(pagesWidget.currentPage(), 0);
    pagesWidget.addPage(1, b);
    pagesWidget.addPage(2, c);
    EXPECT_EQ(pagesWidget.currentPage(), 0);
    // A pair naming an unknown page is skipped.
    pagesWidget.setPageSequence({0, 1, 2, 7});
    pagesWidget.goToPreviousPage();
    EXPECT_EQ(pagesWidget.currentPage(), 0);
    pagesWidget.goToNextPage();
    EXPECT_EQ(pagesWidget.currentPage(), 1);
    EXPECT_EQ(pagesWidget.stack()->currentWidget(), b);
    pagesWidget.goToNextPage();
    // The sequence 0, 1, 2, 7 links 0 with 1 and 1 with 2. The pair 2 and 7 is dropped, so page 2
    // has no next page and the following step lands on 0.
    EXPECT_EQ(pagesWidget.currentPage(), 2);
    // Unset links lead to page 0.
    pagesWidget.goToNextPage();
    EXPECT_EQ(pagesWidget.currentPage(), 0);
    pagesWidget.goToChildPage();
    EXPECT_EQ(pagesWidget.currentPage(), 0);
    pagesWidget.setCurrentPage(2);
    // One sequence sets both directions: from page 2 the previous page is 1.
    pagesWidget.goToPreviousPage();
    EXPECT_EQ(pagesWidget.currentPage(), 1);
    // An unknown page number leaves the current page as it was.
    pagesWidget.setCurrentPage(9);
    EXPECT_EQ(pagesWidget.currentPage(), 1);
}

TEST_F(SetupFlowTest, AnEmptyFolderStoresTheTaskWithoutAsking) {
    auto setup = open();
    QSignalSpy finished(setup.get(), &SetupController::finished);
    ASSERT_TRUE(pages->selection && pages->priority);
    EXPECT_EQ(page(*setup), SetupController::PlatformPage);
    EXPECT_TRUE(shown(window));

    // The page's signal is emitted directly, so the flow moves on without a platform to connect
    // to.
    emit setup->platformPage()->connected();
    EXPECT_EQ(page(*setup), SetupController::RootFolderPage);
    const QString root = QString::fromStdString(kestro_test::make_temp_dir("empty-root"));
    chooseRoot(*setup, root);
    QTest::mouseClick(setup->rootFolderPage()->form()->selectionButton(), Qt::LeftButton);
    EXPECT_EQ(page(*setup), SetupController::FolderSelectionPage);

    // With nothing in the chosen folder there is nothing to decide, so the flow saves straight
    // away with SyncNone. It all happens within this call, which is why the checks follow without
    // waiting.
    pages->selection->confirm(2);
    EXPECT_TRUE(pages->priority->asked.isEmpty());
    ASSERT_EQ(pages->selection->saves.size(), 1u);
    EXPECT_EQ(pages->selection->saves[0], std::make_pair(root, static_cast<int>(SyncNone)));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(setup->rootPath(), root);
    // The window was accepted and goes away with its pages.
    EXPECT_FALSE(shown(window));
}

TEST_F(SetupFlowTest, AFolderWithFilesAsksThePriorityAndCancelKeepsTheSelection) {
    auto setup = open();
    QSignalSpy finished(setup.get(), &SetupController::finished);
    emit setup->platformPage()->connected();
    const QString root = QString::fromStdString(kestro_test::make_temp_dir("full-root"));
    // A single file is enough for the flow to ask the priority before it saves.
    kestro_test::write_file((root + "/kept.txt").toStdString(), "mine");
    chooseRoot(*setup, root);
    emit setup->rootFolderPage()->folderSelectionRequested();
    ASSERT_EQ(page(*setup), SetupController::FolderSelectionPage);

    pages->selection->confirm(1);
    ASSERT_EQ(pages->priority->asked, QStringList{root});
    EXPECT_TRUE(pages->priority->isVisible());
    EXPECT_TRUE(pages->selection->saves.empty());

    // Cancelled: still on the selection; Synchronise asks again.
    pages->priority->hide();
    EXPECT_EQ(page(*setup), SetupController::FolderSelectionPage);
    pages->selection->confirm(1);
    EXPECT_EQ(pages->priority->asked.size(), 2);

    pages->priority->answer(SyncRemote);
    ASSERT_EQ(pages->selection->saves.size(), 1u);
    EXPECT_EQ(pages->selection->saves[0], std::make_pair(root, static_cast<int>(SyncRemote)));
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(SetupFlowTest, CancelOnTheSelectionGoesBackWithTheRootKept) {
    auto setup = open();
    emit setup->platformPage()->connected();
    const QString root = QString::fromStdString(kestro_test::make_temp_dir("kept-root"));
    chooseRoot(*setup, root);
    emit setup->rootFolderPage()->folderSelectionRequested();
    // Cancelling leads back to the root folder page, where both the stored path and its label must
    // be unchanged, and the selection can be opened again without choosing a folder anew.
    pages->selection->cancel();
    EXPECT_EQ(page(*setup), SetupController::RootFolderPage);
    EXPECT_EQ(setup->rootFolderPage()->rootPath(), root);
    EXPECT_EQ(setup->rootFolderPage()->form()->pathLabel()->text(), root);
    emit setup->rootFolderPage()->folderSelectionRequested();
    EXPECT_EQ(page(*setup), SetupController::FolderSelectionPage);
}

TEST_F(SetupFlowTest, ASelectionThatWasNotStoredDoesNotEndTheSetup) {
    auto setup = open();
    QSignalSpy finished(setup.get(), &SetupController::finished);
    emit setup->platformPage()->connected();
    chooseRoot(*setup, QString::fromStdString(kestro_test::make_temp_dir("refused-root")));
    emit setup->rootFolderPage()->folderSelectionRequested();
    pages->selection->refuse = true;
    // The flow asks once for the save but hears no saved(), so it must neither finish nor leave
    // the page nor close the window.
    pages->selection->confirm(1);
    EXPECT_EQ(pages->selection->saves.size(), 1u);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(page(*setup), SetupController::FolderSelectionPage);
    EXPECT_TRUE(shown(window));
}

TEST_F(SetupFlowTest, ClosingTheWindowOnAnyPageEndsTheApplication) {
    // Each page gets a setup of its own, since closing the window ends the one before.
    for (int target : {0, 1, 2}) {
        SCOPED_TRACE(target);
        auto setup = open();
        QSignalSpy finished(setup.get(), &SetupController::finished);
        setup->form()->setCurrentPage(target);
        QEventLoop loop;
        bool timedOut = false;
        QDialog* shown = window.data();
        ASSERT_TRUE(shown);
        // Queued so that it runs inside loop.exec() below; a quit sent before the loop runs would
        // not end it.
        QTimer::singleShot(0, shown, &QDialog::reject);
        // Stops the test from hanging if no quit arrives. The loop is the timer's context, so the
        // timer dies with it and cannot touch its captured locals after this pass.
        QTimer::singleShot(10000, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        // The application's quit ends every event loop, this one included.
        loop.exec();
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(finished.count(), 0);
        EXPECT_TRUE(pages->selection->saves.empty());
    }
}

TEST_F(SetupFlowTest, WithoutAFolderSelectionTheFlowStaysOnTheRootPage) {
    // Takes away the pages SetUp installed, and must do so before the setup is built. The request
    // for the selection then has no page to lead to, and the flow stays where it is.
    seam<setup_folder_pages>::clear();
    auto setup = open();
    EXPECT_EQ(setup->folderSelectionPage(), nullptr);
    emit setup->platformPage()->connected();
    EXPECT_EQ(page(*setup), SetupController::RootFolderPage);
    emit setup->rootFolderPage()->folderSelectionRequested();
    EXPECT_EQ(page(*setup), SetupController::RootFolderPage);
}

}  // namespace

#include "setup_flow_test.moc"
