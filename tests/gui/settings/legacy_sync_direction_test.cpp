// The sync direction dialog: the answer of each way out, the rows of superuser mode, the
// repair mode's button, and the task path shown as text.

#include "legacy_test_texts.h"
#include "app/program_modes.h"
#include "gui/settings/syncdirectiondialog.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs the dialog modally and lets `answer` act on it once it shows.
int run(SyncDirectionDialog& dialog, const std::function<void()>& answer) {
    // The answer has to be queued before exec(), because exec() blocks in its own event loop and
    // that loop is what runs the timer. The answer must also close the dialog, or exec() never
    // returns and the test hangs.
    QTimer::singleShot(0, answer);
    dialog.exec();
    return dialog.direction();
}

// Superuser mode is a setting of the whole program, not of one dialog, so the fixture switches it
// off after each test, even one that ended early on a failed assertion.
class SyncDirectionDialogTest : public ::testing::Test {
protected:
    void TearDown() override { program_modes::set_super_user_mode(false); }
};

TEST_F(SyncDirectionDialogTest, EachWayOutGivesItsAnswer) {
    {
        SyncDirectionDialog dialog("/data/a", nullptr, false);
        EXPECT_EQ(run(dialog, [&dialog] { dialog.acceptButton()->click(); }), SyncDirectionDialog::merge);
    }
    // Pointers to member functions let one loop drive the three radio buttons. Each case builds
    // its own dialog, so a choice left checked by one case cannot make the next one pass.
    const struct {
        QRadioButton* (SyncDirectionDialog::*choice)() const;
        int expected;
    } cases[] = {{&SyncDirectionDialog::remoteChoice, SyncDirectionDialog::remote},
                 {&SyncDirectionDialog::localChoice, SyncDirectionDialog::local},
                 {&SyncDirectionDialog::mergeChoice, SyncDirectionDialog::merge}};
    for (const auto& c : cases) {
        SyncDirectionDialog dialog("/data/a", nullptr, false);
        EXPECT_EQ(run(dialog,
                      [&dialog, &c] {
                          (dialog.*c.choice)()->click();
                          dialog.acceptButton()->click();
                      }),
                  c.expected);
    }
    {
        SyncDirectionDialog dialog("/data/a", nullptr, false);
        // A choice is made before cancelling, so the expected none shows that leaving this way
        // drops the checked choice instead of returning remote.
        EXPECT_EQ(run(dialog,
                      [&dialog] {
                          dialog.remoteChoice()->click();
                          dialog.cancelButton()->click();
                      }),
                  SyncDirectionDialog::none);
    }
    {
        SyncDirectionDialog dialog("/data/a", nullptr, false);
        EXPECT_EQ(run(dialog,
                      [&dialog] {
                          dialog.localChoice()->click();
                          // Escape goes to the dialog itself and takes QDialog's reject path
                          // without touching the cancel button, so this way out is checked on its
                          // own.
                          QTest::keyClick(&dialog, Qt::Key_Escape);
                      }),
                  SyncDirectionDialog::none);
    }
}

TEST_F(SyncDirectionDialogTest, OneChoiceAtATime) {
    SyncDirectionDialog dialog("/data/a", nullptr, false);
    EXPECT_TRUE(dialog.mergeChoice()->isChecked());
    // No event loop is needed here: click() toggles the buttons at once, and the dialog is never
    // shown.
    dialog.remoteChoice()->click();
    EXPECT_FALSE(dialog.mergeChoice()->isChecked());
    dialog.localChoice()->click();
    EXPECT_FALSE(dialog.remoteChoice()->isChecked());
    EXPECT_TRUE(dialog.localChoice()->isChecked());
}

TEST_F(SyncDirectionDialogTest, ImportAndExportOnlyInSuperuserMode) {
    int normal_height = 0;
    {
        SyncDirectionDialog dialog("/data/a", nullptr, false);
        // isVisible() is true only when the widget and its parents are shown, so the dialog must
        // be shown before its rows are asked about. Otherwise localChoice() would report false as
        // well.
        dialog.show();
        EXPECT_EQ(dialog.width(), 430);
        normal_height = dialog.height();
        EXPECT_FALSE(dialog.importChoice()->isVisible());
        EXPECT_FALSE(dialog.exportChoice()->isVisible());
        EXPECT_TRUE(dialog.localChoice()->isVisible());
    }
    // The mode is switched on before the second dialog is built. The first one has already left
    // its scope, so the two heights come from separate dialogs and differ by the mode alone.
    program_modes::set_super_user_mode(true);
    SyncDirectionDialog dialog("/data/a", nullptr, false);
    dialog.show();
    EXPECT_EQ(dialog.width(), 430);
    EXPECT_GE(dialog.height(), 440);
    EXPECT_GT(dialog.height(), normal_height);
    EXPECT_TRUE(dialog.importChoice()->isVisible());
    EXPECT_EQ(run(dialog,
                  [&dialog] {
                      dialog.exportChoice()->click();
                      dialog.acceptButton()->click();
                  }),
              SyncDirectionDialog::export_data);
}

TEST_F(SyncDirectionDialogTest, RepairModeOffersNotToRepair) {
    // The third constructor argument selects repair mode. It changes the cancel button's text and
    // doubles its width from 120 to 240 to hold the longer wording.
    SyncDirectionDialog repair("/data/a", nullptr, true);
    EXPECT_EQ(repair.cancelButton()->text(), "DO NOT REPAIR THIS TASK");
    EXPECT_EQ(repair.cancelButton()->width(), 240);
    SyncDirectionDialog normal("/data/a", nullptr, false);
    EXPECT_EQ(normal.cancelButton()->text(), "CANCEL");
    EXPECT_EQ(normal.cancelButton()->width(), 120);
}

TEST_F(SyncDirectionDialogTest, ThePathIsShownAsItIsBelowTheTitle) {
    // The path holds characters that rich text would interpret, so a path inserted unescaped would
    // turn bold or become a link.
    const std::string path = "/data/<b>bold</b> & <a href='x'>link</a>";
    SyncDirectionDialog dialog(path, nullptr, false);
    QLabel* title = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().startsWith("Your synchronization folder is not empty.")) title = label;
    // Stops the test here when no label starts with the expected sentence, since the lines below
    // dereference the pointer.
    ASSERT_NE(title, nullptr);
    // The path must be the last thing in the label, after two line breaks, with its angle brackets
    // and ampersand turned into entities, so the user reads the exact characters of the folder
    // name.
    EXPECT_TRUE(title->text().endsWith("<br><br>" + QString::fromStdString(path).toHtmlEscaped()));
    EXPECT_FALSE(title->text().contains("<a href"));
}

}  // namespace
