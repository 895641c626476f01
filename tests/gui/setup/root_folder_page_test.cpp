// The setup's local folder page: the default folder, the directory chooser, and whether the
// chosen folder's content makes the setup ask the first synchronisation's priority.

#include "core/translations.h"
#include "gui/foundation/gui_text.h"
#include "gui/setup/rootfoldercontroller.h"
#include "gui/setup/rootfolderwidget.h"
#include "platform/hidden_attribute.h"
#include "setup_test_support.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a RootFolderController through its form and through file dialogs that the test answers
// itself, then compares the stored path, the label and the signals. Choosing and judging are
// separate steps: a pick in the dialog sets the path, and checkExistingContent later reads the
// disk and emits either prioritySelected or priorityRequested. The layout test needs only the
// widget. The tests share the translations singleton, loaded before each of them because labels
// and captions are compared with its texts.
class RootFolderPageTest : public ::testing::Test {
protected:
    void SetUp() override { translations::instance()->load(); }
};

TEST_F(RootFolderPageTest, StartsAtTheHomeFolderWhetherOrNotItExists) {
    const QString expected = QDir::homePath() + QStringLiteral("/Kestrova");
    // The folder has to be absent at this point; otherwise the test would not show that the page
    // proposes a path that is not on the disk.
    ASSERT_FALSE(QFileInfo::exists(expected));
    RootFolderController page(nullptr);
    EXPECT_EQ(page.rootPath(), expected);
    EXPECT_EQ(page.form()->pathLabel()->text(), expected);
    EXPECT_EQ(page.form()->changeButton()->text(), gui_text("WIZZARD_ROOT_EDIT"));
    EXPECT_EQ(page.form()->selectionButton()->text(), gui_text("WIZZARD_ROOT_SELECT_FOLDERS"));
}

TEST_F(RootFolderPageTest, TheChooserChangesThePathOnlyWhenAFolderIsPicked) {
    const QString other = QString::fromStdString(kestro_test::make_temp_dir("chosen"));
    RootFolderController page(nullptr);
    QSignalSpy defined(&page, &RootFolderController::rootDefined);
    const QString before = page.rootPath();
    QString caption;
    {
        // The answerer has to exist before the click: the dialog is modal, so control comes back
        // to the test only after it has closed. The caption is read while the dialog is still
        // open.
        setup_test::modal_answer<QFileDialog> cancel(false, [&](QFileDialog* d) { caption = d->windowTitle(); });
        QTest::mouseClick(page.form()->changeButton(), Qt::LeftButton);
        // Without this check, a click that opened no dialog would pass as a cancelled one, since
        // the path stays the same in both cases.
        EXPECT_TRUE(cancel.seen());
    }
    EXPECT_EQ(caption, gui_text("TL_GUI_WIZARD_SELECT_ROOT_MSG"));
    EXPECT_EQ(page.rootPath(), before);
    EXPECT_EQ(defined.count(), 0);

    {
        setup_test::modal_answer<QFileDialog> pick(true, [&](QFileDialog* d) { setup_test::pick_folder(d, other); });
        QTest::mouseClick(page.form()->changeButton(), Qt::LeftButton);
        EXPECT_TRUE(pick.seen());
    }
    EXPECT_EQ(page.rootPath(), other);
    EXPECT_EQ(page.form()->pathLabel()->text(), other);
    // Fatal on a wrong count, because the next line indexes the first recorded signal.
    ASSERT_EQ(defined.count(), 1);
    EXPECT_EQ(defined.at(0).at(0).toString(), other);
}

TEST_F(RootFolderPageTest, OnlyAFolderWithVisibleContentAsksThePriority) {
    struct row {
        const char* name;
        // Runs twice for each row, before and after the folder is chosen, so it must bear being
        // repeated: a file is written over and a second mkdir merely returns false.
        std::function<void(const QString&)> make;
        bool asks;
    };
    const std::vector<row> rows{
        {"missing folder", [](const QString& root) { QDir(root).removeRecursively(); }, false},
        {"empty folder", [](const QString&) {}, false},
        {"one hidden file",
         [](const QString& root) {
             kestro_test::write_file((root + "/secret.txt").toStdString(), "x");
             // The name has no leading dot, so the attribute alone hides this file. The next row
             // is the reverse: a dot name without the attribute counts as visible content and
             // asks.
             ASSERT_TRUE(plat::set_hidden_attribute((root + "/secret.txt").toStdString(), true));
         },
         false},
        {"a name starting with a dot", [](const QString& root) { kestro_test::write_file((root + "/.notes").toStdString(), "x"); },
         true},
        {"one file", [](const QString& root) { kestro_test::write_file((root + "/a.txt").toStdString(), "x"); }, true},
        {"one sub-folder", [](const QString& root) { QDir(root).mkdir("sub"); }, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString other = QString::fromStdString(kestro_test::make_temp_dir("root"));
        r.make(other);
        RootFolderController page(nullptr);
        {
            setup_test::modal_answer<QFileDialog> pick(true, [&](QFileDialog* d) { setup_test::pick_folder(d, other); });
            // The chooser needs an existing folder; the missing one is removed after it.
            QDir().mkpath(other);
            page.selectRootFolder();
        }
        // Puts the row's state back after the choice. For the missing folder the sequence is
        // removed, recreated for the chooser, chosen, removed again, so the check meets a path
        // that no longer exists.
        r.make(other);
        // Both spies start after the choice, so they count only what checkExistingContent emits.
        QSignalSpy selected(&page, &RootFolderController::prioritySelected);
        QSignalSpy requested(&page, &RootFolderController::priorityRequested);
        page.checkExistingContent();
        if (r.asks) {
            ASSERT_EQ(requested.count(), 1);
            EXPECT_EQ(requested.at(0).at(0).toString(), other);
            EXPECT_EQ(selected.count(), 0);
        } else {
            // With nothing visible to protect there is no question to ask: the controller answers
            // by itself, with the path first and SyncNone as the direction.
            ASSERT_EQ(selected.count(), 1);
            EXPECT_EQ(selected.at(0).at(0).toString(), other);
            EXPECT_EQ(selected.at(0).at(1).value<SyncDirection>(), SyncNone);
            EXPECT_EQ(requested.count(), 0);
        }
    }
}

// The two boxes draw a border: their texts and the button stand clear of it, in every language.
TEST_F(RootFolderPageTest, TheBoxesTextsStandClearOfTheirBorders) {
    for (const char* language : {"en", "fr", "de", "es", "pt", "cn"}) {
        SCOPED_TRACE(language);
        translations::instance()->load_language(language);
        RootFolderWidget form(nullptr);
        form.setRootPath(QStringLiteral("/home/camille/Kestrova"));
        form.show();
        // Lets the show and layout events run, since the geometries read below are final only
        // after them.
        QCoreApplication::processEvents();
        for (const char* name : {"frame_2", "frame_3"}) {
            SCOPED_TRACE(name);
            auto* box = form.findChild<QFrame*>(name);
            ASSERT_NE(box, nullptr);
            // Keeps a margin of 4 pixels on each side: a box of 100x50 leaves an inner area of
            // 92x42 starting at (4,4).
            const QRect inside = box->rect().adjusted(4, 4, -4, -4);
            // A widget's geometry is relative to its parent, so only direct children can be
            // compared with the box's own rectangle.
            const QList<QWidget*> parts = box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            // An empty list would let the loop below pass without checking anything.
            ASSERT_FALSE(parts.isEmpty());
            for (QWidget* part : parts) {
                SCOPED_TRACE(part->objectName().toStdString());
                EXPECT_TRUE(inside.contains(part->geometry())) << part->geometry().x() << "," << part->geometry().y()
                                                               << " " << part->width() << "x" << part->height();
            }
        }
    }
    // The singleton outlives this test and still holds the last language of the loop, so its texts
    // are loaded again.
    translations::instance()->load();
}

TEST_F(RootFolderPageTest, TheSelectionButtonAsksForThePage) {
    RootFolderController page(nullptr);
    QSignalSpy requested(&page, &RootFolderController::folderSelectionRequested);
    QTest::mouseClick(page.form()->selectionButton(), Qt::LeftButton);
    EXPECT_EQ(requested.count(), 1);
}

}  // namespace
