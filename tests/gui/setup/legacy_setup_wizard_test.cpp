// The older setup wizard, offscreen, on the real configuration database: steps, buttons and
// step titles, the tasks saved at the end (and a save that fails), quitting, the tray's show
// and hide, and the folders page's first-synchronisation question.

#include "../messages/modal_answer.h"

#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/messages/tessalymessagebox.h"
#include "gui/settings/syncdirectiondialog.h"
#include "gui/settings/taskwidget.h"
#include "gui/setup/tessalywizardpage.h"
#include "gui/setup/tessalywizardwindow.h"
#include "gui/setup/wizard_data.h"
#include "gui/setup/wizardconnectionpage.h"
#include "gui/setup/wizardfolderspage.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/setup/guiconnection.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A page whose answers the tests set through plain fields. The window calls canGoNext or canGoBack
// on it before a move, and activate when its step is entered, so the counter tells entering a step
// apart from merely being visible.
class test_page : public TessalyWizardPage {
public:
    explicit test_page(QWidget* parent) : TessalyWizardPage(parent) {}
    void activate() override { ++activations; }
    bool canGoNext() override { return may_go_next; }
    bool canGoBack() override { return may_go_back; }
    int activations = 0;
    bool may_go_next = true;
    bool may_go_back = true;
};

// The position is in the button's own coordinates and replaces QTest's default, the centre, so the
// button must be more than 5 pixels wide and high for the press to land on it.
void click(TessalyButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
}

// Asks the configuration manager, not the wizard's own data, so true means the finish handed the
// task over. The paths are compared as exact strings: a trailing slash or another separator counts
// as no match.
bool has_task(const std::string& local_folder) {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    for (const synctask& task : config.tasks)
        if (task.local_folder == local_folder) return true;
    return false;
}

// Reports whether the property exists and ignores its value: a stored "false" would still count as
// offline. Leaving offline mode therefore means removing the property, not rewriting it.
bool disconnect_mode() {
    std::string value;
    bool found = false;
    databasemanager::instance()->getProperty("disconnectmode", value, found);
    return found;
}

// Runs the window with three test pages. The order in SetUp matters: a login is saved first, then
// the window gets its pages, and start comes last, when there is a first page to activate.
class LegacyWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->set_language("en");
        translations::instance()->load();
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("platform.example", 443, true, "", "alice", "", "", true, "", proxyconfig(), false,
                                   true);
        holder->save();
        data = std::make_shared<WizardData>();
        window = new TessalyWizardWindow(data, nullptr);
        // Finishing and quitting take the window off the screen, and the tests still read it
        // afterwards. If Qt deleted it on close, those reads and the delete in TearDown would
        // touch freed memory.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        for (int i = 0; i < 3; ++i) {
            pages[i] = new test_page(nullptr);
            window->addPage(pages[i], QString("Step %1").arg(i + 1));
        }
        window->show();
        window->start();
    }
    void TearDown() override { delete window; }

    // Reads a dynamic property of the title. A title without the property gives an empty string,
    // which matches neither "active" nor "normal", so a missing state fails the comparison too.
    QString title_state(int index) { return window->stepTitle(index)->property("TessalyWizardStepTitle").toString(); }

    // The window holds the same record, so tasks that a test puts in it after SetUp are seen by
    // the window when it finishes.
    std::shared_ptr<WizardData> data;
    TessalyWizardWindow* window = nullptr;
    test_page* pages[3] = {};
};

// The rows form one walk: each starts on the step the row before it ended on, so inserting or
// reordering rows changes what the later ones must expect.
TEST_F(LegacyWizardTest, StepsMoveWithTheButtonsAndThePagesAnswers) {
    struct step_case {
        const char* action;
        int step;
    };
    const int step_width = window->stepBar()->width() / 3 - 1;
    const step_case cases[] = {{"start", 0}, {"back on the first step", 0}, {"next", 1}, {"next refused", 1},
                               {"back refused", 1}, {"back", 0}, {"next", 1}, {"next", 2}};
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string action = c.action;
        // Taken before the click, because the page being left is the one whose answer decides the
        // move.
        test_page* page = pages[window->currentStep()];
        if (action == "next refused") page->may_go_next = false;
        if (action == "back refused") page->may_go_back = false;
        // rfind with position 0 is a starts-with test, so "next refused" clicks Next just as
        // "next" does. "start" matches neither word and only checks the state that SetUp left.
        if (action.rfind("next", 0) == 0) click(window->nextButton());
        if (action.rfind("back", 0) == 0) click(window->previousButton());
        // Gives both permissions back; otherwise a refusal would carry over to the later rows that
        // visit the same page.
        page->may_go_next = page->may_go_back = true;
        ASSERT_EQ(window->currentStep(), c.step);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(pages[i]->isVisible(), i == c.step) << i;
            EXPECT_EQ(title_state(i), i == c.step ? "active" : "normal") << i;
        }
        // The marker is centred under its step, in whole numbers. With a bar 600 wide, step_width
        // is 600 / 3 - 1 = 199; for step 1 and a marker 20 wide, x is 199 + 99 - 10 = 288.
        EXPECT_EQ(window->stepMarker()->pos(),
                  QPoint(c.step * step_width + step_width / 2 - window->stepMarker()->width() / 2, 105));
        EXPECT_EQ(window->nextButton()->textLabel()->text(), c.step == 2 ? "FINISH" : "NEXT");
    }
    // Page 0 is entered by start and by the accepted "back". The refused "back" on the first step
    // must not activate it again, or the count would be 3.
    EXPECT_EQ(pages[0]->activations, 2);
    EXPECT_EQ(pages[2]->activations, 1);
}

TEST_F(LegacyWizardTest, PagesSteerTheButtonsAndAskForTheNextStep) {
    // The signals carry two flags, enabled and then visible: Next is greyed here but stays on
    // screen.
    emit pages[0]->setNextStepState(false, true);
    EXPECT_FALSE(window->nextButton()->isEnabled());
    EXPECT_TRUE(window->nextButton()->isVisible());
    emit pages[0]->setQuitState(true, false);
    EXPECT_FALSE(window->quitButton()->isVisible());
    // The quit signal said enabled but not visible, and the action still ends up disabled: a
    // hidden button must not leave its action usable.
    EXPECT_FALSE(window->quitAction()->isEnabled());
    emit pages[0]->setPrevStepState(false, false);
    EXPECT_FALSE(window->previousButton()->isVisible());
    // Next is still disabled at this point, yet the step changes: a page's own request does not
    // depend on the state of the button.
    emit pages[0]->goToNextStep();
    EXPECT_EQ(window->currentStep(), 1);
    // A new step shows and enables the three buttons again.
    EXPECT_TRUE(window->nextButton()->isEnabled());
    EXPECT_TRUE(window->quitButton()->isVisible());
    EXPECT_TRUE(window->quitAction()->isEnabled());
    // A page left behind no longer steers anything.
    emit pages[0]->goToNextStep();
    EXPECT_EQ(window->currentStep(), 1);
    emit pages[1]->goToNextStep();
    // On the last page there is no step to move to, so the index stays at 2 instead of running
    // past the three pages.
    emit pages[2]->goToNextStep();
    EXPECT_EQ(window->currentStep(), 2);
}

TEST_F(LegacyWizardTest, FinishingSavesTheTasksAndLeavesOfflineMode) {
    // Set beforehand, so that its absence at the end proves the finish removed it.
    databasemanager::instance()->addProperty("disconnectmode", "true");
    // Only the temporary directory exists yet. The subfolder does not, so finding it later shows
    // that finishing creates a task's local folder.
    const std::string folder = kestro_test::make_temp_dir("wizard") + "/Kestrova";
    synctask task;
    task.local_folder = folder;
    task.remote_folder_Id = 4321;
    // A task without a local folder stands beside the real one; it must not make the finish fail.
    synctask unnamed;
    data->tasks = {task, unnamed};
    QSignalSpy finished(window, &TessalyWizardWindow::finished);
    emit pages[0]->goToNextStep();
    emit pages[1]->goToNextStep();
    click(window->nextButton());
    // Stops the test when no signal came, because first() on an empty list is not valid.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
    EXPECT_TRUE(has_task(folder));
    EXPECT_FALSE(disconnect_mode());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(LegacyWizardTest, AFailedSaveKeepsTheWizardOpenWithAnError) {
    databasemanager::instance()->addProperty("disconnectmode", "true");
    // A regular file takes the place of the parent folder, so no directory can be created below it
    // and the save has to fail.
    const std::string blocker = kestro_test::make_temp_dir("wizard") + "/file";
    kestro_test::write_file(blocker, "x");
    synctask task;
    task.local_folder = blocker + "/Kestrova";
    data->tasks = {task};
    QSignalSpy finished(window, &TessalyWizardWindow::finished);
    emit pages[0]->goToNextStep();
    emit pages[1]->goToNextStep();
    QString shown;
    // Registered before the click, since the message box runs its own event loop inside it: click
    // returns only once the handler has closed the box.
    messages_test::when_modal_shown([&](QDialog* box) {
        for (QLabel* label : box->findChildren<QLabel*>()) shown += label->text();
        box->accept();
    });
    click(window->nextButton());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(shown.contains("could not be saved"));
    // A failed save leaves things as they were: the task is not in the configuration and the
    // offline property is still there, so the user can try again.
    EXPECT_FALSE(has_task(task.local_folder));
    EXPECT_TRUE(disconnect_mode());
}

TEST_F(LegacyWizardTest, QuitEndsWithoutSuccessAndTheTrayShowsAndHides) {
    window->hideAction()->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->showAction()->isEnabled());
    EXPECT_FALSE(window->hideAction()->isEnabled());
    // The slot is called by its name, and the type in Q_ARG must match its signature as text. The
    // direct connection makes it run before the next line. A Context activation leaves the hidden
    // window hidden.
    QMetaObject::invokeMethod(window, "iconActivated", Qt::DirectConnection,
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context));
    EXPECT_FALSE(window->isVisible());
    QMetaObject::invokeMethod(window, "iconActivated", Qt::DirectConnection,
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Trigger));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->hideAction()->isEnabled());
    QMetaObject::invokeMethod(window, "iconActivated", Qt::DirectConnection,
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::DoubleClick));
    EXPECT_FALSE(window->isVisible());
    // Brought back first; otherwise the last check, that quitting hides the window, would hold
    // without quitting doing anything.
    window->showAction()->trigger();

    QSignalSpy finished(window, &TessalyWizardWindow::finished);
    click(window->quitButton());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_FALSE(window->isVisible());
}

// Drives the page without a window, calling its slots directly. TaskManager is one instance for
// the whole process and is not reset here, so the tests use task ids that differ: 7001 to 7004 and
// 8101.
class WizardFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->set_language("en");
        translations::instance()->load();
        page = std::make_unique<WizardFoldersPage>(std::make_shared<WizardData>(), nullptr);
        page->show();
    }
    std::unique_ptr<WizardFoldersPage> page;
};

TEST_F(WizardFoldersTest, TheAnswerBecomesThePriorityOfTheRegisteredTask) {
    struct answer_case {
        const char* choice;  // null: cancelled
        bool registered;
        InitSyncPriority priority;
    };
    const answer_case cases[] = {{"merge", true, None}, {"remote", true, Remote}, {"local", true, Local},
                                 {nullptr, false, None}};
    // Raised before use, so the rows get 7001 to 7004. With a shared id, the cancelled row would
    // find the task registered by an earlier one.
    std::int64_t remote = 7000;
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.choice ? c.choice : "cancelled");
        TaskInfo task;
        task.local_path = kestro_test::make_temp_dir("folders");
        task.remote_root_id = ++remote;
        task.task_id = static_cast<int>(remote);
        // A value other than 0, so the later check for 0 shows that registering resets the scan
        // state.
        task.scan_state = 2;
        page->setTask(task);
        QSignalSpy next(page.get(), &WizardFoldersPage::goToNextStep);
        QSignalSpy quit_state(page.get(), &WizardFoldersPage::setQuitState);
        messages_test::when_modal_shown([&](QDialog* dialog) {
            auto* question = qobject_cast<SyncDirectionDialog*>(dialog);
            // An unexpected dialog is rejected as well, so the test fails at its checks instead of
            // hanging in a modal loop.
            if (!question || !c.choice) {
                dialog->reject();
                return;
            }
            const std::string choice = c.choice;
            QRadioButton* button = choice == "merge"    ? question->mergeChoice()
                                   : choice == "remote" ? question->remoteChoice()
                                                        : question->localChoice();
            button->click();
            question->acceptButton()->click();
        });
        genericcontainer<std::string> result;
        result.set("return_value", true);
        // Hands the page the answer of a passed check. The question opens and is answered inside
        // this call, so its outcome can be read right after.
        page->tasks_generated(result);
        TaskInfo* listed = TaskManager::instance()->getTask(task.task_id);
        EXPECT_EQ(listed != nullptr, c.registered);
        EXPECT_EQ(next.count(), c.registered ? 1 : 0);
        if (listed) {
            EXPECT_EQ(listed->init_sync_priority, c.priority);
            EXPECT_EQ(listed->scan_state, 0);
        } else {
            // After a cancel the page stays, so it must enable quitting again, and it announces no
            // next step.
            ASSERT_EQ(quit_state.count(), 1);
            EXPECT_TRUE(quit_state.first().at(0).toBool());
        }
        EXPECT_TRUE(page->taskRow()->isEnabled());
    }
}

TEST_F(WizardFoldersTest, AnEmptySideMergesWithoutAsking) {
    TaskInfo task;
    task.local_path = kestro_test::make_temp_dir("empty");
    task.remote_root_id = 8101;
    task.task_id = 8101;
    page->setTask(task);
    // No answer is prepared for a dialog here: if the page asked after all, the call below would
    // wait in the question's event loop.
    page->setSkipQuestion(true, false);
    QSignalSpy next(page.get(), &WizardFoldersPage::goToNextStep);
    genericcontainer<std::string> result;
    result.set("return_value", true);
    page->tasks_generated(result);
    ASSERT_NE(TaskManager::instance()->getTask(8101), nullptr);
    EXPECT_EQ(TaskManager::instance()->getTask(8101)->init_sync_priority, None);
    EXPECT_EQ(next.count(), 1);
}

TEST_F(WizardFoldersTest, ARefusedCheckShowsItsErrorAsTextAndReenablesThePage) {
    page->setErrorText("Folder <b>x</b> is inside another task");
    QSignalSpy next_state(page.get(), &WizardFoldersPage::setNextStepState);
    QString shown;
    messages_test::when_modal_shown([&](QDialog* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text().contains("inside")) shown = label->text();
        box->accept();
    });
    genericcontainer<std::string> result;
    result.set("return_value", false);
    page->tasks_generated(result);
    // The folder name holds markup characters, which must arrive escaped; otherwise a label that
    // shows rich text would turn the x bold and hide the characters.
    EXPECT_TRUE(shown.contains("&lt;b&gt;x&lt;/b&gt;")) << shown.toStdString();
    ASSERT_EQ(next_state.count(), 1);
    EXPECT_TRUE(next_state.first().at(0).toBool());
}

TEST_F(WizardFoldersTest, TheRadioButtonsAndFolderChoicesSteerNext) {
    QSignalSpy next_state(page.get(), &WizardFoldersPage::setNextStepState);
    emit page->taskRow()->localDirectoryClicked();
    EXPECT_TRUE(page->customChoice()->isChecked());
    ASSERT_EQ(next_state.count(), 1);
    EXPECT_FALSE(next_state.last().at(0).toBool());
    // One folder is not enough: choosing the local one sends no new state, and Next is released
    // only when the remote one follows, as the second signal.
    page->localDirectoryChosen();
    EXPECT_EQ(next_state.count(), 1);
    page->remoteDirectoryChosen();
    ASSERT_EQ(next_state.count(), 2);
    EXPECT_TRUE(next_state.last().at(0).toBool());
    page->defaultChoice()->click();
    EXPECT_TRUE(next_state.last().at(0).toBool());
    page->customChoice()->click();
    // Both folders chosen: nothing to ask.
    EXPECT_EQ(next_state.count(), 3);
}

TEST(WizardConnection, AFailedCheckGivesTheButtonsBackAndTheProxyDialogEditsTheWizardsProxy) {
    translations::instance()->set_language("en");
    translations::instance()->load();
    auto data = std::make_shared<WizardData>();
    data->proxy.useproxy = true;
    data->proxy.host = "proxy.example";
    data->proxy.port = 3128;
    WizardConnectionPage page(data, nullptr);
    page.show();
    QSignalSpy quit_state(&page, &WizardConnectionPage::setQuitState);
    QSignalSpy next(&page, &WizardConnectionPage::goToNextStep);
    QSignalSpy done(page.connection(), &GuiConnection::finished);
    // No address: the check refuses the form.
    click(page.connectButton());
    // The check ends later, through the event loop, so the test waits up to ten seconds for it.
    // The page blocks quitting while it runs and allows it again at the end, hence two quit
    // signals, false and then true.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 10000));
    EXPECT_FALSE(done.first().at(0).toBool());
    ASSERT_EQ(quit_state.count(), 2);
    EXPECT_FALSE(quit_state.at(0).at(0).toBool());
    EXPECT_TRUE(quit_state.at(1).at(0).toBool());
    EXPECT_EQ(next.count(), 0);
    EXPECT_TRUE(page.connectButton()->isEnabled());
    // The empty field now holds the example address from the translations.
    EXPECT_EQ(page.addressField()->text(), translations::instance()->tr("TL_GUI_PLATFORM_URL_EXAMPLE").c_str());

    // Cancelled: the wizard's proxy stays; accepted: the dialog's record replaces it.
    messages_test::when_modal_shown([](QDialog* dialog) { dialog->reject(); });
    click(page.proxyButton());
    EXPECT_EQ(data->proxy.host, "proxy.example");
    EXPECT_TRUE(data->proxy.useproxy);
    messages_test::when_modal_shown([](QDialog* dialog) {
        auto* server = dialog->findChild<QLineEdit*>("leProxy");
        // Host and port share one field, and accepting splits them: "other.example:8080" becomes
        // the host "other.example" and the port 8080.
        if (server) server->setText("other.example:8080");
        dialog->accept();
    });
    click(page.proxyButton());
    EXPECT_EQ(data->proxy.host, "other.example");
    EXPECT_EQ(data->proxy.port, 8080);
}

}  // namespace
