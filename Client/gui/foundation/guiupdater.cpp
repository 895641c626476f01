#include "gui/foundation/guiupdater.h"

#include "core/error_kinds.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/refresh_bell.h"
#include "transfers/connectionspeedmanager.h"

#include <QTimer>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(kestro::connectionstate::connection_state)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::list<std::string>)

void register_gui_updater_types() {
    qRegisterMetaType<kestro::connectionstate::connection_state>("kestro::connectionstate::connection_state");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::list<std::string>>("std::list<std::string>");
    qRegisterMetaType<error_notification>("error_notification");
}

GuiUpdater::GuiUpdater() { register_gui_updater_types(); }

int GuiUpdater::refresh_delay_ms(std::chrono::steady_clock::duration since_last_refresh) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(since_last_refresh).count();
    return static_cast<int>(std::clamp<long long>(refresh_interval_ms - waited, 0, refresh_interval_ms));
}

void GuiUpdater::run() {
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &GuiUpdater::guiRefresh, Qt::DirectConnection);
    // A ring hands the wake-up to this thread; one refresh answers every ring made before it.
    refresh_bell::set_listener([this, &timer] {
        QMetaObject::invokeMethod(
            &timer,
            [this, &timer] {
                if (!timer.isActive())
                    timer.start(refresh_delay_ms(std::chrono::steady_clock::now() - last_refresh_));
            },
            Qt::QueuedConnection);
    });
    // The first report starts the engine: it does not wait for a ring.
    guiRefresh();
    exec();
    refresh_bell::set_listener({});
    timer.stop();
}

void GuiUpdater::guiRefresh() {
    // A change made from here on rings again and gets a refresh of its own.
    refresh_bell::take_ring();
    last_refresh_ = std::chrono::steady_clock::now();
    // Only a new state is worth waking the GUI thread for.
    const auto state = apimanager::instance()->get_connection_state();
    if (!last_state_ || *last_state_ != state) emit sendConnexionState(state);
    last_state_ = state;
    drainGuiMessages();
    cleanTransfers();
    drainTypedMessages();
    drainMoveRequests();
    drainLinkRequests();
}

namespace {

// A message without a field of the expected type is skipped: the posters always give them.
template <class T>
bool read_field(const msgdispatch::message& message, const std::string& name, T& out) {
    try {
        if (!message.contains(name)) return false;
        out = message.get<T>(name);
        return true;
    } catch (const std::exception&) {
        logger::instance()->log("[GUI] Message sans champ lisible: " + name, loglevel::debug);
        return false;
    }
}

}  // namespace

void GuiUpdater::drainGuiMessages() {
    for (const auto& message : msgdispatch::instance()->fetch_group(GUI_MSGS)) {
        guilogging::guilogging type = guilogging::none;
        std::string text;
        if (read_field(*message, GUI_MSG_TYPE, type) && type == guilogging::error &&
            read_field(*message, GUI_MSG_MESSAGE, text))
            emit sendErrorMessage(text);
    }
}

void GuiUpdater::cleanTransfers() { ConnectionSpeedManager::instance()->remove_finished_transfers(); }

void GuiUpdater::drainTypedMessages() {
    msgdispatch* dispatch = msgdispatch::instance();
    for (auto& taken : dispatch->fetch_group(ERROR_NOTIF_GROUP)) {
        const error_notification message(std::move(taken));
        bool added = false;
        error_type::error_type type{};
        std::string object;
        std::vector<std::string> paths;
        if (read_field(*message, ERROR_NOTIF_ADDED, added) && added && read_field(*message, ERROR_NOTIF_TYPE, type) &&
            type == error_type::path_too_long_at_init && read_field(*message, ERROR_NOTIF_OBJ, object) &&
            read_field(*message, ERROR_NOTIF_OBJ2, paths))
            emit notifyPathTooLongAtInit(object, std::list<std::string>(paths.begin(), paths.end()));
        emit errorNotified(message);
    }
    dispatch->fetch_group(TASK_OP_GROUP);
    if (!dispatch->fetch_messages(MSG_CLOSE_APP).empty()) emit askAppToQuit();
    if (!dispatch->fetch_messages(MSG_RESET_PASSWD).empty()) emit askUsrPasswordReset();
    dispatch->fetch_messages(MSG_SYNC_PAUSED);
    dispatch->fetch_messages(MSG_DIS_NOTIFS);
}

void GuiUpdater::drainMoveRequests() {
    struct kind {
        const std::string& group;
        const std::string& paths_field;
        const std::string& task_field;
        void (GuiUpdater::*ask)(std::list<std::string>, int);
    };
    const kind kinds[] = {
        {IMOVE_GROUP, IMOVE_PATHS, IMOVE_TASKID, &GuiUpdater::IMoveAsked},
        {OMOVE_GROUP, OMOVE_PATHS, OMOVE_TASKID, &GuiUpdater::OMoveAsked},
        {RMOVE_GROUP, RMOVE_PATHS, RMOVE_TASKID, &GuiUpdater::RMoveAsked},
    };
    msgdispatch* dispatch = msgdispatch::instance();
    for (const kind& k : kinds) {
        for (const auto& message : dispatch->fetch_group(k.group)) {
            std::vector<std::string> paths;
            int task_id = 0;
            // A request without its paths is still handed on: the window logs and refuses it.
            read_field(*message, k.paths_field, paths);
            if (!read_field(*message, k.task_field, task_id))
                logger::instance()->log("[GUI] Demande de deplacement sans tache: " + k.group, loglevel::warn);
            emit(this->*k.ask)(std::list<std::string>(paths.begin(), paths.end()), task_id);
        }
    }
}

void GuiUpdater::drainLinkRequests() {
    msgdispatch* dispatch = msgdispatch::instance();
    for (const auto& message : dispatch->fetch_group(DLINK_GROUP)) {
        std::vector<std::string> paths;
        int task_id = 0;
        if (!read_field(*message, DLINK_PATHS, paths) || !read_field(*message, DLINK_TASKID, task_id)) continue;
        QStringList local_paths;
        for (const std::string& path : paths) local_paths.append(QString::fromStdString(path));
        emit notifyDlinkAsked(local_paths, task_id);
    }
    for (const auto& message : dispatch->fetch_group(ULINK_GROUP)) {
        std::string path;
        int task_id = 0;
        if (!read_field(*message, ULINK_PATHS, path) || !read_field(*message, ULINK_TASKID, task_id)) continue;
        emit notifyUlinkAsked(QString::fromStdString(path), task_id);
    }
}
