/*
 * Ties the GUI updater and the engine start-up thread to this object's slots and starts each of
 * them at most once. The updater is created, connected and then started; the first connection
 * state other than disconnect_mode creates and starts the InitThread. Signals from the updater are
 * queued, so their slots run from the event loop of this object's thread. Both pointers stay set
 * after the start, which is what blocks a second one.
 */
#include "gui/foundation/tessalymainwindow.h"

#include "app/initthread.h"
#include "core/logger.h"
#include "gui/foundation/guiupdater.h"

#include <QCoreApplication>

// Queued connections store copies of their arguments, so Qt must know the argument types before
// such a signal is delivered.
TessalyMainWindow::TessalyMainWindow(QObject* parent) : QObject(parent) { register_gui_updater_types(); }

void TessalyMainWindow::startGuiUpdater() {
    if (updater_) return;
    logger* log = logger::instance();
    log->log("[DBG] Creation du Gui updater", loglevel::debug);
    updater_ = new GuiUpdater();
    log->log("[DBG] Gui updater ok", loglevel::debug);
    // Connected before the start, so no signal emitted early by the updater is missed.
    listenTo(updater_);
    log->log("[DBG] Plein de connects ok", loglevel::debug);
    updater_->start(QThread::InheritPriority);
    log->log("[DBG] gui updater started", loglevel::debug);
}

void TessalyMainWindow::listenTo(GuiUpdater* updater) {
    // Connections made with SIGNAL and SLOT are matched by the text of the signature at run time;
    // a changed parameter type must be changed here too, since the compiler does not check it.
    connect(updater, SIGNAL(sendConnexionState(kestro::connectionstate::connection_state)), this,
            SLOT(getConnexionState(kestro::connectionstate::connection_state)), Qt::QueuedConnection);
    connect(updater, SIGNAL(sendErrorMessage(std::string)), this, SLOT(getErrorMessage(std::string)),
            Qt::QueuedConnection);
    connect(updater, SIGNAL(notifyPathTooLongAtInit(std::string, std::list<std::string>)), this,
            SLOT(pathTooLongAtInit(std::string, std::list<std::string>)), Qt::QueuedConnection);
    connect(updater, SIGNAL(askAppToQuit()), this, SLOT(askAppToQuit()), Qt::QueuedConnection);
    connect(updater, SIGNAL(askUsrPasswordReset()), this, SLOT(askUsrPasswordReset()), Qt::QueuedConnection);
    connect(updater, &GuiUpdater::IMoveAsked, this, &TessalyMainWindow::IMoveAsked, Qt::QueuedConnection);
    connect(updater, &GuiUpdater::OMoveAsked, this, &TessalyMainWindow::OMoveAsked, Qt::QueuedConnection);
    connect(updater, &GuiUpdater::RMoveAsked, this, &TessalyMainWindow::RMoveAsked, Qt::QueuedConnection);
    connect(updater, &GuiUpdater::errorNotified, this, &TessalyMainWindow::errorNotified, Qt::QueuedConnection);
    connect(updater, &GuiUpdater::notifyDlinkAsked, this, &TessalyMainWindow::dlinkCreationAsked, Qt::QueuedConnection);
    connect(updater, &GuiUpdater::notifyUlinkAsked, this, &TessalyMainWindow::ulinkCreationAsked, Qt::QueuedConnection);
}

void TessalyMainWindow::getConnexionState(kestro::connectionstate::connection_state state) {
    // Later states, including a reconnection, find init_thread_ set and return here.
    if (init_thread_ || state == kestro::connectionstate::disconnect_mode) return;
    init_thread_ = new InitThread();
    connect(init_thread_, SIGNAL(helperInstallationNeeded(bool)), this, SLOT(helperInstallationNeeded(bool)),
            Qt::QueuedConnection);
    connect(init_thread_, SIGNAL(helperWrongOsUninstall()), this, SLOT(helperWrongOsUninstall()),
            Qt::QueuedConnection);
    // Without an explicit type Qt decides at each emission: queued when emitted from a thread
    // other than this object's, direct otherwise.
    connect(init_thread_, SIGNAL(deletedFileAfterInit(std::string)), this,
            SLOT(showDeletedFilesAfterReinit(std::string)));
    init_thread_->start(QThread::InheritPriority);
}

// Only tells the main event loop to end; the loop exits after control returns to it.
void TessalyMainWindow::askAppToQuit() { QCoreApplication::quit(); }
