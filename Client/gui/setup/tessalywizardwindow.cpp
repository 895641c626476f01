/*
 * Steps through the wizard's pages by current_, an index shared by pages_ and titles_. Pages are
 * added first, then start shows page 0; from there the buttons and the pages' own goToNextStep
 * signal lead to goToStep, which swaps the page, resets the buttons and activates the new page.
 * The moves after the first are made under step_mutex_. Next on the last page stores the tasks
 * from the shared WizardData, under that data's own mutex, before end reports the result.
 */
#include "gui/setup/tessalywizardwindow.h"

#include "core/launching.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "filesystem/genericfilesystem.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/foundation_resources.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/messages/tessalymessagebox.h"
#include "gui/setup/tessalywizardpage.h"
#include "gui/setup/wizard_data.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMutexLocker>
#include <QStyle>
#include <QVariant>

namespace {

constexpr int window_width = 600;
constexpr int window_height = 440;
constexpr int bar_top = 60;
constexpr int bar_height = 40;
constexpr int marker_y = 105;
constexpr int page_top = 115;
constexpr int buttons_top = 390;

// A style sheet rule that selects on a dynamic property is not evaluated again when the property
// changes, so the widget's style is removed and applied anew.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

TessalyWizardWindow::TessalyWizardWindow(std::shared_ptr<WizardData> data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)) {
    // Resource paths such as the tray icon's below resolve only once their resources are
    // registered.
    register_foundation_resources();
    setObjectName("TessalyWizardWindow");
    setFixedSize(window_width, window_height);
    setWindowTitle("Kestrova Derav");

    bar_ = new QWidget(this);
    bar_->setObjectName("TessalyWizardStepBar");
    bar_->setGeometry(0, bar_top, window_width, bar_height);
    marker_ = new QWidget(this);
    marker_->setObjectName("TessalyWizardStepMarker");
    marker_->resize(20, 5);
    page_area_ = new QWidget(this);
    page_area_->setObjectName("TessalyWizardPageArea");
    // The height is 390 - 115 - 10 = 265, so the area ends at 380, 10 pixels above the buttons.
    page_area_->setGeometry(0, page_top, window_width, buttons_top - page_top - 10);

    previous_ = new TessalyButton(this, "TessalyWizardPreviousButton", QString(), QSize(80, 30), QSize(120, 30), true, 4);
    previous_->move(20, buttons_top);
    previous_->setText(gui_text("TL_GUI_WIZARD_PREVIOUS_STEP"), true);
    quit_ = new TessalyButton(this, "TessalyWizardQuitButton", QString(), QSize(80, 30), QSize(120, 30), true, 4);
    quit_->move(240, buttons_top);
    quit_->setText(gui_text("MAIN_MENU_QUIT"), true);
    next_ = new TessalyButton(this, "TessalyWizardNextButton", QString(), QSize(80, 30), QSize(120, 30), true, 4);
    // At 600 - 140 = 460 a button 120 wide ends 20 pixels from the right edge, mirroring the
    // previous button's margin on the left.
    next_->move(window_width - 140, buttons_top);
    focus_sink_ = new FocusResetter(this);

    tray_ = new QSystemTrayIcon(QIcon(":/icons/logo"), this);
    auto* menu = new QMenu(this);
    show_action_ = menu->addAction(gui_text("TL_GUI_WIZARD_SHOW"));
    hide_action_ = menu->addAction(gui_text("TL_GUI_WIZARD_HIDE"));
    quit_action_ = menu->addAction(gui_text("MAIN_MENU_QUIT"));
    // Exactly one of show and hide is enabled at a time; iconActivated reads that state to decide
    // which way to toggle.
    show_action_->setEnabled(false);
    tray_->setContextMenu(menu);
    tray_->show();

    connect(next_, &TessalyButton::clicked, this, &TessalyWizardWindow::bNextButtonClicked);
    connect(previous_, &TessalyButton::clicked, this, &TessalyWizardWindow::bPrevButtonClicked);
    connect(quit_, &TessalyButton::clicked, this, &TessalyWizardWindow::bQuitButtonClicked);
    connect(show_action_, &QAction::triggered, this, &TessalyWizardWindow::show_wizard);
    connect(hide_action_, &QAction::triggered, this, &TessalyWizardWindow::hide_wizard);
    connect(quit_action_, &QAction::triggered, this, &TessalyWizardWindow::bQuitButtonClicked);
    connect(tray_, &QSystemTrayIcon::activated, this, &TessalyWizardWindow::iconActivated);
}

void TessalyWizardWindow::addPage(TessalyWizardPage* page, const QString& title) {
    page->setParent(page_area_);
    page->setGeometry(0, 0, page_area_->width(), page_area_->height());
    page->hide();
    // The page and its title must get the same position in their lists, since goToStep uses one
    // index for both.
    pages_.append(page);
    auto* label = new QLabel(title, bar_);
    label->setObjectName("TessalyWizardStepTitle");
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("TessalyWizardStepTitle", "normal");
    titles_.append(label);
    // Each added page narrows all titles: three pages give 600 / 3 = 200, with the titles starting
    // at 0, 200 and 400.
    const int width = bar_->width() / static_cast<int>(titles_.size());
    for (int i = 0; i < titles_.size(); ++i) titles_[i]->setGeometry(i * width, 0, width, bar_height);

    connect(page, &TessalyWizardPage::setPrevStepState, this, &TessalyWizardWindow::setPrevStepState);
    connect(page, &TessalyWizardPage::setNextStepState, this, &TessalyWizardWindow::setNextStepState);
    connect(page, &TessalyWizardPage::setQuitState, this, &TessalyWizardWindow::setQuitState);
    connect(page, &TessalyWizardPage::goToNextStep, this, &TessalyWizardWindow::goToNextStep);
}

void TessalyWizardWindow::start() {
    if (!pages_.isEmpty()) goToStep(0, true);
}

TessalyWizardPage* TessalyWizardWindow::currentPage() const {
    // Null until start has shown a page, as current_ begins at -1.
    return current_ >= 0 && current_ < pages_.size() ? pages_[current_] : nullptr;
}

// Takes no lock itself, because the button handlers and goToNextStep call it with the
// non-recursive step_mutex_ already held.
void TessalyWizardWindow::goToStep(int index, bool firstDisplay) {
    // An index past the last page is ignored (a page asking for "next" on the last step).
    if (index < 0 || index >= pages_.size()) return;
    if (!firstDisplay && currentPage()) {
        TessalyWizardPage* old = currentPage();
        old->hide();
        // A page that has been left can no longer change the buttons or advance the wizard; its
        // signals are let through again when it is shown the next time.
        old->blockSignals(true);
        QLabel* title = titles_[current_];
        title->setProperty("TessalyWizardStepTitle", "normal");
        title->setGraphicsEffect(nullptr);
        repolish(title);
    }
    current_ = index;
    TessalyWizardPage* page = pages_[index];
    page->show();

    // The cap comes first, so the width read next is at most 120. That width then becomes the
    // minimum, which keeps the button from shrinking when its caption changes.
    next_->setMaximumWidth(120);
    next_->setMinimumWidth(next_->width());
    const bool last = index == pages_.size() - 1;
    next_->setText(gui_text(last ? "TL_GUI_WIZARD_LAST_STEP" : "TL_GUI_WIZARD_NEXT_STEP"), true);

    // Every step starts with all three buttons enabled and visible, so nothing the previous page
    // set carries over.
    for (TessalyButton* button : {previous_, next_, quit_}) {
        button->setEnabled(true);
        button->show();
    }
    quit_action_->setEnabled(true);

    // Has to precede activate, so that the button states a page emits there reach the window;
    // coming after the reset above, they override it.
    page->blockSignals(false);
    QtMiscMethods::giveFocus(focus_sink_);
    page->activate();
    titles_[index]->setProperty("TessalyWizardStepTitle", "active");
    repolish(titles_[index]);

    // Centres the marker under the step's title. With three pages a step is 600 / 3 - 1 = 199
    // wide, so index 1 puts the 20 pixel marker at 199 + 99 - 10 = 288.
    const int step_width = bar_->width() / static_cast<int>(pages_.size()) - 1;
    marker_->move(index * step_width + step_width / 2 - marker_->width() / 2, marker_y);
    marker_->raise();
}

void TessalyWizardWindow::bNextButtonClicked() {
    // Held while the page is asked and the step changes. A page called from here must not emit
    // goToNextStep directly, since that slot takes the same mutex.
    QMutexLocker lock(&step_mutex_);
    TessalyWizardPage* page = currentPage();
    if (!page || !page->canGoNext()) return;
    if (current_ == pages_.size() - 1) {
        const bool saved = saveTasks();
        // Released before end as well, because handlers of finished and the closing of the window
        // run code outside this class.
        lock.unlock();
        if (saved) {
            // After a failed save end is not called, so the wizard stays open on its last page.
            end(true);
        } else {
            // Shown with no lock held: the box runs its own event loop.
            TessalyMessageBox box(gui_text("TL_GUI_ERROR_TITLE").toStdString(),
                                  gui_text("WIZZARD_FOLDERS_SAVE_ERROR").toHtmlEscaped().toStdString(), true, this,
                                  0, 500);
            box.exec();
        }
        return;
    }
    goToStep(current_ + 1, false);
}

void TessalyWizardWindow::bPrevButtonClicked() {
    QMutexLocker lock(&step_mutex_);
    TessalyWizardPage* page = currentPage();
    if (current_ > 0 && page && page->canGoBack()) goToStep(current_ - 1, false);
}

void TessalyWizardWindow::bQuitButtonClicked() { end(false); }

void TessalyWizardWindow::end(bool success) {
    // Emitted first, so directly connected handlers run before the tray icon goes and the window
    // closes.
    emit finished(success);
    tray_->hide();
    close();
}

void TessalyWizardWindow::goToNextStep() {
    QMutexLocker lock(&step_mutex_);
    // On the last page this does nothing; the tasks are stored only through the next button.
    if (current_ + 1 < pages_.size()) goToStep(current_ + 1, false);
}

void TessalyWizardWindow::setPrevStepState(bool enabled, bool visible) {
    previous_->setEnabled(enabled);
    previous_->setVisible(visible);
}

void TessalyWizardWindow::setNextStepState(bool enabled, bool visible) {
    next_->setEnabled(enabled);
    next_->setVisible(visible);
}

void TessalyWizardWindow::setQuitState(bool enabled, bool visible) {
    quit_->setEnabled(enabled);
    quit_->setVisible(visible);
    // The tray entry cannot be hidden along with the button, so a button that is enabled but
    // invisible disables it.
    quit_action_->setEnabled(enabled && visible);
}

void TessalyWizardWindow::show_wizard() {
    QtMiscMethods::bringToFront(this);
    hide_action_->setEnabled(true);
    show_action_->setEnabled(false);
}

void TessalyWizardWindow::hide_wizard() {
    hide();
    hide_action_->setEnabled(false);
    show_action_->setEnabled(true);
}

void TessalyWizardWindow::iconActivated(QSystemTrayIcon::ActivationReason reason) {
    // Other reasons, such as the context request that opens the menu, must not toggle the window.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    if (hide_action_->isEnabled())
        hide_wizard();
    else
        show_wizard();
}

// Holds the data's mutex for the whole pass, so the task list cannot change under code that takes
// the same lock. The first failure ends the pass with false; tasks stored before it remain stored.
bool TessalyWizardWindow::saveTasks() {
    QMutexLocker lock(&data_->mutex);
    configurationmanager* holder = configurationmanager::instance();
    for (const synctask& task : data_->tasks) {
        // A task without a local folder is passed over and does not count as a failure.
        if (task.local_folder.empty()) continue;
        bool made = genericfilesystem::exists_utf8(task.local_folder) ||
                    genericfilesystem::create_directory_utf8(task.local_folder);
        // A folder that could not be made yields 0, so the check below covers both that case and a
        // refused task.
        const int id = made ? holder->add_task(task.local_folder, task.remote_folder_Id, task.sync_mode,
                                               task.override_mode)
                            : 0;
        if (id <= 0) {
            logger::instance()->log("[GUI] L'assistant n'a pas pu enregistrer la tache de " + task.local_folder,
                                    loglevel::error);
            return false;
        }
    }
    // Without tasks the wizard succeeds, but the stored property stays and no folder is opened.
    if (data_->tasks.empty()) return true;
    // A failure here is only logged: the tasks are already stored, so the result remains true.
    if (!databasemanager::instance()->deleteProperty("disconnectmode"))
        logger::instance()->log("[GUI] L'assistant n'a pas pu retirer le mode deconnecte", loglevel::error);
    if (data_->openAtEnd) {
        const std::string& first = data_->tasks.front().local_folder;
        // A single task opens its own folder; with several, the parent of the first is opened, so
        // for tasks in Sync/A and Sync/B that is Sync.
        open_local_file(data_->tasks.size() == 1
                            ? first
                            : genericfilesystem::native_path_utf8(genericfilesystem::parent_path_utf8(first)));
    }
    return true;
}
