// The sync priority question, offscreen: the direction each choice gives, Cancel and Escape
// that only hide the one dialog the setup keeps, the kept choice, and the path shown as text.

#include "core/translations.h"
#include "gui/setup/syncprioritydialog.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Drives the sync priority dialog through its child widgets, found by object name, and checks the
// folder and direction that its signal carries. The fixture makes one dialog per test and the
// tests show it repeatedly, so a dismissal must hide it without destroying it. A QPointer kept
// beside the raw pointer tells whether the dialog still exists. Queued deletions are run by hand
// before that is checked. The language test makes a dialog of its own for each language.
template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    // Throwing names the missing widget in the test's failure, where a null result would crash the
    // caller that uses it at once.
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

class SyncPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->set_language("en");
        translations::instance()->load();
        // With this attribute a close that goes through deletes the dialog, which gives the
        // hide-only checks their meaning. The owner is its parent and frees it with the fixture.
        dialog = new SyncPriorityDialog(&owner, Qt::WA_DeleteOnClose);
        alive = dialog;
    }
    void TearDown() override { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QWidget owner;
    SyncPriorityDialog* dialog = nullptr;
    QPointer<SyncPriorityDialog> alive;
};

TEST_F(SyncPriorityTest, EachChoiceGivesItsDirection) {
    struct choice_case {
        const char* button;  // null: untouched
        int direction;
    };
    // The untouched case comes first because a choice outlives a hide: after a click on
    // remoteChoice, a case that clicks nothing could no longer show the default.
    const choice_case cases[] = {{nullptr, SyncNone}, {"remoteChoice", SyncRemote}, {"localChoice", SyncLocal},
                                 {"mergeChoice", SyncNone}};
    const QString root = "C:/Users/someone/Kestrova";
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "untouched");
        // A new spy for each case, so that a count of 1 means this showing alone.
        QSignalSpy chosen(dialog, &SyncPriorityDialog::prioritySelected);
        dialog->show(root);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->isModal());
        if (c.button) child<QRadioButton>(dialog, c.button)->click();
        child<QPushButton>(dialog, "acceptBtn")->click();
        EXPECT_FALSE(dialog->isVisible());
        ASSERT_EQ(chosen.count(), 1);
        EXPECT_EQ(chosen.first().at(0).toString(), root);
        EXPECT_EQ(chosen.first().at(1).value<SyncDirection>(), c.direction);
    }
}

TEST_F(SyncPriorityTest, CancelEscapeAndCloseOnlyHideAndTheChoiceStays) {
    // One spy spans the whole test: it stays at 0 through three dismissals, then holds just the
    // accepted answer.
    QSignalSpy chosen(dialog, &SyncPriorityDialog::prioritySelected);
    dialog->show("/home/someone/Kestrova");
    child<QRadioButton>(dialog, "remoteChoice")->click();
    child<QPushButton>(dialog, "cancelBtn")->click();
    EXPECT_FALSE(dialog->isVisible());

    dialog->show("/home/someone/Kestrova");
    QTest::keyClick(dialog, Qt::Key_Escape);
    // A deletion on close is only queued, so without this flush the pointer check would pass even
    // for a dialog about to be deleted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(alive.isNull());
    EXPECT_FALSE(dialog->isVisible());

    dialog->show("/home/someone/Kestrova");
    dialog->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(chosen.count(), 0);

    // Another folder than before: the path must be the new one while the choice is still the one
    // clicked before the cancel.
    dialog->show("/home/someone/Other");
    EXPECT_TRUE(child<QRadioButton>(dialog, "remoteChoice")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(dialog, "mergeChoice")->isChecked());
    child<QPushButton>(dialog, "acceptBtn")->click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().at(0).toString(), "/home/someone/Other");
    EXPECT_EQ(chosen.first().at(1).value<SyncDirection>(), SyncRemote);
}

TEST_F(SyncPriorityTest, TextsAndThePathAsPlainText) {
    const QString path = "/home/<b>someone</b>/Kestrova";
    dialog->show(path);
    auto* shown = child<QLabel>(dialog, "pathLbl");
    EXPECT_EQ(shown->text(), path);
    // text() returns the tags whatever the format, so only this check shows that the user sees
    // them as typed.
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>(dialog, "label")->text(), "Your synchronization folder is not empty.");
    EXPECT_EQ(child<QLabel>(dialog, "msgLbl")->text(), "Your Kestrova folder is here:");
    EXPECT_EQ(child<QLabel>(dialog, "mergeLbl")->text(),
              "<b>Merge</b><br>no files are deleted, modified files are marked as a conflict.<br><i>Recommended "
              "choice</i>");
    // The italic part that holds the recommendation in the merge text is empty here.
    EXPECT_TRUE(child<QLabel>(dialog, "remoteLbl")->text().endsWith("<br><i></i>"));
    EXPECT_EQ(child<QPushButton>(dialog, "cancelBtn")->text(), "CANCEL");
    EXPECT_EQ(child<QPushButton>(dialog, "acceptBtn")->text(), "ACCEPT");
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
}

// The question names what the user has here: no Windows recycle bin, in none of the six languages.
TEST_F(SyncPriorityTest, NoChoiceSpeaksOfWindows) {
    for (const char* language : {"fr", "en", "es", "pt", "cn", "de"}) {
        SCOPED_TRACE(language);
        translations::instance()->load_language(language);
        // Made after the language is loaded, so that its texts are in that language however they
        // are set.
        SyncPriorityDialog asked(&owner);
        asked.show(QStringLiteral("/home/someone/Kestrova"));
        for (const QLabel* label : asked.findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("Windows"))) << label->text().toStdString();
        }
        asked.hide();
    }
    // The translations are one shared instance, so English is put back for the tests that follow.
    translations::instance()->load_language("en");
}

}  // namespace
