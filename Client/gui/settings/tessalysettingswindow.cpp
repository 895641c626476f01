/*
 * Builds the frameless settings window, fills its tabs from the stored configuration whenever it
 * goes from hidden to shown, and writes them back through a worker thread. A save collects the
 * tabs' values, asks for what the added tasks need, passes the configuration lock and only then
 * starts the thread; settingsSaved ends it. While save_thread_ is set no second save can start,
 * and tasks_changed_ tells whether that save touches the task list. Connection states reported
 * from outside decide which tabs are enabled.
 */
#include "gui/settings/tessalysettingswindow.h"

#include "core/logger.h"
#include "core/seam.h"
#include "core/system_helpers.h"
#include "database/configurationmanager.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/trayarrow.h"
#include "gui/foundation/windowfocuslistener.h"
#include "gui/settings/bandwidthtabsettings.h"
#include "gui/settings/configlock.h"
#include "gui/settings/folderstabsettings.h"
#include "gui/settings/generaltabsettings.h"
#include "gui/settings/legacy_settings_resources.h"
#include "gui/settings/proxytabsettings.h"
#include "gui/settings/savesettingsthread.h"
#include "gui/settings/servicetabsettings.h"
#include "gui/settings/syncdirectiondialog.h"
#include "gui/settings/tessalyconnectionheader.h"
#include "gui/settings/tessalytabmenu.h"
#include "gui/settings/usertabsettings.h"
#include "gui/settings/window_placement.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

namespace {

QWidget* block(QWidget* parent, const char* name, const QRect& geometry) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// Each call reads the configuration again, so a caller needing one consistent view must keep the
// returned copy.
serverconfig current_config() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    return config;
}

}  // namespace

TessalySettingsWindow::TessalySettingsWindow(QWidget* parent) : QWidget(parent) {
    register_legacy_settings_resources();
    // The blocks made here are the parents of nearly everything below, so this has to run first.
    setupUi();
    setStyleSheet(legacy_settings_style());

    // A zero-sized widget to hold the focus: setVisible gives it the focus, so no visible control
    // starts out with it.
    focus_sink_ = new FocusResetter(red_separator_);
    focus_sink_->setGeometry(0, 0, 0, 0);

    bBackHome = new TessalyButton(button_bar_, QStringLiteral("bBackHome"), QString(), QSize(20, 20), QSize(20, 20),
                                  false, 0);
    bBackHomeText = new QPushButton(button_bar_);
    bBackHomeText->setObjectName(QStringLiteral("bBackHomeText"));
    bBackHomeText->setFont(AppFonts::instance()->semilight10());
    bBackHomeText->setFocusPolicy(Qt::NoFocus);
    bBackHomeText->setFlat(true);
    bValidateSettings = new TessalyButton(button_bar_, QStringLiteral("bValidateSettings"),
                                          QStringLiteral(":/check-big-ico.png"), QSize(100, 30), QSize(120, 30), true, 0);
    bValidateSettings->setText(gui_text("TL_GUI_ACCEPT_BUTTON"), true);
    QtMiscMethods::fixSize(bValidateSettings);
    auto* fake_label = new QLabel(button_bar_);
    fake_label->setObjectName(QStringLiteral("fakelabel"));
    fake_label->setMinimumSize(5, 5);
    fake_label->setMaximumSize(5, 5);

    // The bar is 400 wide. The 5-pixel spacer, the 20-pixel back button and three gaps of 5 take
    // 40, leaving 360 for the text button and the accept button; an accept button 110 wide leaves
    // 250 for the text. The accept button must have its final size before this is read.
    const int text_width = 360 - bValidateSettings->width();
    bBackHomeText->setMinimumWidth(text_width);
    bBackHomeText->setMaximumWidth(text_width);
    const QString back_text = gui_text("TL_GUI_BACKHOME");
    QtMiscMethods::fitFontToWidth(back_text, bBackHomeText, 5);
    bBackHomeText->setText(back_text);

    auto* bar = new QHBoxLayout(button_bar_);
    bar->addWidget(fake_label);
    bar->addWidget(bBackHome);
    bar->addWidget(bBackHomeText);
    bar->addWidget(bValidateSettings);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(5);
    button_bar_->setContentsMargins(0, 0, 0, 0);

    setWindowTitle(gui_text("TL_GUI_SETTINGS_WINDOW_TITLE"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // tabIndex and the adding of the service tab both depend on this flag, so it is set before the
    // tabs are added.
    service_tab_present_ = true;

    tab_menu_ = new TessalyTabMenu(tab_block_);
    tab_menu_->setObjectName(QStringLiteral("TessalyTabMenu"));
    tab_menu_->setGeometry(0, 0, 400, 325);
    tab_menu_->setItemNames({gui_text("TL_GUI_MENU_GENERAL"), gui_text("TL_GUI_MENU_USER"),
                             gui_text("TL_GUI_MENU_FOLDERS"), gui_text("TL_GUI_MENU_BANDWIDTH"),
                             gui_text("TL_GUI_MENU_PROXY"), gui_text("TL_GUI_MENU_SERVICE"),
                             gui_text("TL_GUI_MENU_LAN_SYNC")});

    general_tab_ = new GeneralTabSettings(this);
    user_tab_ = new UserTabSettings(this);
    bandwidth_tab_ = new BandwidthTabSettings(this);
    folders_tab_ = new FoldersTabSettings(this);
    proxy_tab_ = new ProxyTabSettings(this);
    service_tab_ = new ServiceTabSettings(this);
    // The order of these calls fixes the tab numbers that tabIndex returns; a change here needs
    // the same change there.
    tab_menu_->addTab(gui_text("TL_GUI_MENU_GENERAL"), general_tab_);
    tab_menu_->addTab(gui_text("TL_GUI_MENU_USER"), user_tab_);
    tab_menu_->addTab(gui_text("TL_GUI_MENU_FOLDERS"), folders_tab_);
    tab_menu_->addTab(gui_text("TL_GUI_MENU_BANDWIDTH"), bandwidth_tab_);
    tab_menu_->addTab(gui_text("TL_GUI_MENU_PROXY"), proxy_tab_);
    if (service_tab_present_) tab_menu_->addTab(gui_text("TL_GUI_MENU_SERVICE"), service_tab_);

    bBackHome->setToolTip(gui_text("TL_GUI_TOOLTIP_BACKHOME"));
    bBackHomeText->setToolTip(gui_text("TL_GUI_TOOLTIP_BACKHOME"));
    bValidateSettings->setToolTip(gui_text("TL_GUI_TOOLTIP_SAVESETTINGS"));

    connect(bBackHome, &TessalyButton::clicked, this, &TessalySettingsWindow::backHomeButtonClicked);
    connect(bBackHomeText, &QPushButton::clicked, this, &TessalySettingsWindow::backHomeButtonClicked);
    connect(bValidateSettings, &TessalyButton::clicked, this, &TessalySettingsWindow::saveSettingsButtonClicked);
    connect(general_tab_, &GeneralTabSettings::updateDllButtonClicked, this, &TessalySettingsWindow::updateDllSlot);
    // The window has no frame and so no close button; Escape works as the back button does,
    // whichever child of the window has the focus.
    auto* escape = new QShortcut(QKeySequence(QStringLiteral("Esc")), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &TessalySettingsWindow::backHomeButtonClicked);

    // A save goes through these two callables instead of calling the dialog and the folders tab
    // directly, so either can be exchanged without touching the save.
    ask_direction_ = [this](const std::string& path) { return askDirection(path); };
    task_changes_ = [this] { return folders_tab_->getTasks(); };
}

void TessalySettingsWindow::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TessalySettingsWindow"));
    resize(440, 460);
    QIcon icon;
    icon.addFile(QStringLiteral(":/tessaly-logo.png"), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/tessaly-logo.png"), QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(QStringLiteral(":/tessaly-logo.png"), QSize(), QIcon::Active, QIcon::On);
    setWindowIcon(icon);
    background_ = block(this, "TransparentBlackBackground", QRect(15, 15, 410, 430));
    // Inside the container, 420 high, the parts stack without overlap: header 0 to 40, pink line
    // to 45, red line to 50, button bar to 80, then a gap, and the tab area from 95 to 420.
    main_container_ = block(background_, "MainContainer", QRect(5, 5, 400, 420));
    red_separator_ = block(main_container_, "RedSeparator", QRect(0, 45, 400, 5));
    pink_separator_ = block(main_container_, "PinkSeparator", QRect(0, 40, 400, 5));
    button_bar_ = block(main_container_, "SettingsBlock", QRect(0, 50, 400, 30));
    tab_block_ = new TessalyTabMenu(main_container_);
    tab_block_->setObjectName(QStringLiteral("SettingsMainBlock"));
    tab_block_->setGeometry(0, 95, 400, 325);
    header_ = new TessalyConnectionHeader(main_container_);
    header_->setObjectName(QStringLiteral("HeaderBlock"));
    header_->setGeometry(0, 0, 400, 40);
    setWindowTitle(QCoreApplication::translate("TessalySettingsWindow", "TessalySettingsWindow"));
}

// Gives -1 for a tab that is not there, so callers must test for a negative index before using it.
int TessalySettingsWindow::tabIndex(tab which) const {
    switch (which) {
        case tab::general: return 0;
        case tab::user: return 1;
        case tab::folders: return 2;
        case tab::bandwidth: return 3;
        case tab::proxy: return 4;
        case tab::service: return service_tab_present_ ? 5 : -1;
    }
    return -1;
}

// Placement does nothing while no hub is set, so it is made up for here.
void TessalySettingsWindow::setMainWindow(QObject* hub) {
    hub_ = hub;
    placeBesideTray();
}

// Placing, loading and focusing come before the base call, so the window appears already in
// position and filled. Showing it again while it is visible moves it but does not reload the tabs,
// which would throw away unsaved edits.
void TessalySettingsWindow::setVisible(bool visible) {
    if (visible) {
        placeBesideTray();
        // What the tabs show is what a save writes back: they start from the stored values.
        if (!isVisible()) loadTabs(current_config());
        QtMiscMethods::giveFocus(focus_sink_);
    }
    QWidget::setVisible(visible);
}

void TessalySettingsWindow::placeBesideTray() {
    if (!hub_) return;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const taskbar_area band = taskbar_area_for(this);
    const window_placement placement =
        place_beside_tray(band.edge, screen->geometry(), screen->availableGeometry(), size(), QCursor::pos());
    // The direction is fixed when the arrow is built, so each placement makes a new arrow and
    // deletes the one before it.
    auto* arrow = new TrayArrow(placement.arrow_direction, this);
    if (placement.arrow_shown) {
        arrow->setGeometry(placement.arrow_geometry);
        arrow->show();
    } else {
        arrow->hide();
    }
    delete tray_arrow_;
    tray_arrow_ = arrow;
    tray_arrow_->raise();
    move(placement.position);
}

// Works on changes only: a state equal to the last recorded one is ignored.
void TessalySettingsWindow::getConnexionState(kestro::connectionstate::connection_state state) {
    using namespace kestro::connectionstate;
    const int s = static_cast<int>(state);
    if (s == last_state_) return;
    // During initialisation a connected state returns without being recorded in last_state_. The
    // same state reported again after getInitialisationDone therefore still counts as a change and
    // enables the tabs.
    if (initialising_ && (state == connected || state == connected_paused || state == connected_no_task)) {
        if (last_state_ == disconnect_mode) user_tab_->refresh();
        return;
    }
    struct row {
        tab which;
        bool connected_on, disconnected_on, offline_on;
    };
    // One row per tab, with its enabled flag for the connected states, for disconnected and for
    // disconnect_mode. With disconnected, for example, only the folders tab is off; with
    // disconnect_mode only the user tab stays on.
    const row table[] = {{tab::general, true, true, false},   {tab::user, true, true, true},
                         {tab::folders, true, false, false},  {tab::bandwidth, true, true, false},
                         {tab::proxy, true, true, false},     {tab::service, true, true, false}};
    for (const row& entry : table) {
        const int index = tabIndex(entry.which);
        if (index < 0) continue;
        switch (state) {
            case connected:
            case connected_paused:
            case connected_no_task: tab_menu_->setTabEnabled(index, entry.connected_on); break;
            case disconnected: tab_menu_->setTabEnabled(index, entry.disconnected_on); break;
            case disconnect_mode: tab_menu_->setTabEnabled(index, entry.offline_on); break;
        }
    }
    // Equal states have returned above, so this runs just when disconnect_mode is being left. It
    // needs the old last_state_, which is why that is updated last.
    if (last_state_ == disconnect_mode) {
        user_tab_->refresh();
        folders_tab_->setSettings(current_config(), false);
    }
    last_state_ = s;
}

// Applies no state by itself; the tabs follow with the next getConnexionState call.
void TessalySettingsWindow::getInitialisationDone() { initialising_ = false; }

void TessalySettingsWindow::updateDllSlot() { emit updateDllButtonClicked(); }

// The focus listener is stopped while the window hides, so that it is not running during the focus
// change this causes.
void TessalySettingsWindow::backHomeButtonClicked() {
    windowfocuslistener::instance()->stop();
    hide();
    windowfocuslistener::instance()->start();
}

// exec() blocks until the dialog closes, and the listener stays stopped for that time. The
// direction is read from the dialog however it was closed.
int TessalySettingsWindow::askDirection(const std::string& task_path) {
    windowfocuslistener::instance()->stop();
    SyncDirectionDialog dialog(task_path, this, false);
    dialog.exec();
    windowfocuslistener::instance()->start();
    return dialog.direction();
}

// Overwrites what the user has entered in these tabs. The user tab is not among them; it is
// refreshed when disconnect_mode ends.
void TessalySettingsWindow::loadTabs(const serverconfig& config) {
    bandwidth_tab_->setBandwidthLimits(config);
    general_tab_->loadSettings(config);
    proxy_tab_->setProxyConfig(config.proxy);
    service_tab_->updateButtons();
    // Tasks a running save has not written yet cannot be listed from the configuration.
    folders_tab_->setSettings(config, saveRunning() && tasks_changed_);
}

void TessalySettingsWindow::saveSettingsButtonClicked() {
    // The pointer stays set from the start of a save until settingsSaved, so a click in between
    // only tells the user that a save is pending.
    if (save_thread_) {
        message_box_request pending;
        pending.title = gui_text("TL_GUI_WARNING_TITLE");
        pending.text = gui_text("TL_GUI_SAVE_PENDING");
        if (const auto boxes = seam<message_boxes>::get())
            boxes->run(pending);
        else
            logger::instance()->log(translations::instance()->tr("TL_GUI_SAVE_PENDING"), loglevel::warn);
        return;
    }
    // This one copy serves the lock check, the values kept below and the thread, so that all of
    // them work from the same stored state.
    const serverconfig config = current_config();
    const BandwidthLimits limits = bandwidth_tab_->bandwidthLimits();
    TaskChanges changes = task_changes_ ? task_changes_() : TaskChanges();
    const bool tasks_change = !changes.added.empty() || !changes.removed.empty();
    // The platform is involved only if tasks were added or removed. A false result ends the save
    // with nothing written and the tabs left as the user filled them.
    if (tasks_change &&
        !choose_added_task_priorities(changes.added, apimanager::instance()->get_api(), ask_direction_))
        return;
    GeneralTabValues general = general_tab_->getSettings();
    // The window has no box for these three: a save keeps what is stored rather than forcing
    // them on.
    general.locks_notifications = config.locksNotifications;
    general.platform_trash = config.kvTrash;
    general.system_trash = config.osTrash;
    proxyconfig proxy;
    proxy_tab_->proxyConfig(proxy);
    // The window has no LAN page: a save keeps the LAN settings as they are stored.
    const LanSyncSettings lan = config.lansync;

    // When the lock check refuses, the edits are dropped: the configuration is read anew, the tabs
    // are reloaded from it and the current tab is selected again.
    if (!checkConfigLock(config, general.config_locked)) {
        const serverconfig stored = current_config();
        loadTabs(stored);
        if (tab_menu_->currentIndex() >= 0) tab_menu_->selectTab(tab_menu_->currentIndex(), true);
        return;
    }
    // Set only here, past every early return, so an abandoned save leaves no mark. It stays false
    // for a save of other settings, and settingsSaved then leaves the folders tab alone.
    if (tasks_change) tasks_changed_ = true;
    for (const TaskListEntry& removed : changes.removed)
        logger::instance()->log("[DBG] Tache de synchronisation supprimee : " + removed.local_folder, loglevel::debug);
    auto* thread = new SaveSettingsThread(config, limits, changes, general, proxy, lan);
    save_thread_ = thread;
    // The connections are made before start(), so even a very short save cannot finish unnoticed.
    // settingsSaved is connected ahead of deleteLater, so the pointer is cleared before the thread
    // object goes.
    connect(thread, &QThread::finished, this, &TessalySettingsWindow::settingsSaved);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &SaveSettingsThread::validateSettings, this, &TessalySettingsWindow::backHomeButtonClicked,
            Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

bool TessalySettingsWindow::checkConfigLock(const serverconfig& config, bool lockRequested) {
    return ConfigLock::checkConfigLock(config, lockRequested);
}

bool TessalySettingsWindow::verifyAdministratorCredentials(const serverconfig& config) {
    return ConfigLock::verifyAdministratorCredentials(config);
}

bool TessalySettingsWindow::askConfigLockCredentials(std::string& user, std::string& password) {
    return ConfigLock::askConfigLockCredentials(user, password);
}

// Runs whenever the thread ends, whatever the save achieved. The pointer is cleared first, which
// allows the next save. If tasks were changed, the folders tab is listed again from the
// configuration as it now stands.
void TessalySettingsWindow::settingsSaved() {
    save_thread_ = nullptr;
    if (tasks_changed_) {
        tasks_changed_ = false;
        folders_tab_->setSettings(current_config(), false);
        const int folders = tabIndex(tab::folders);
        // The folders tab is selected again only if it is the one on display; otherwise the user
        // would be pulled away from another tab.
        if (folders >= 0 && tab_menu_->currentIndex() == folders) tab_menu_->selectTab(folders, true);
    }
}
