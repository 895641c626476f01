/*
 * Turns the engine's condition into the one line that the tray shows. read_tray_engine_state
 * collects the flags and counters from the singletons, and compute_tray_state picks an icon, a
 * text and a kind from them without asking any singleton for engine state. Both rely on the same
 * order of conditions: the reader stops early once one of the first ones holds, and the chooser
 * then never gets to the fields left unread. tray_error_names separately turns an error digest
 * into a list of short names.
 */
#include "gui/foundation/tray_state.h"

#include "api/apimanager.h"
#include "app/initthread.h"
#include "core/translations.h"
#include "gui/foundation/gui_text.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "transfers/connectionspeedmanager.h"

#include <QStringList>

namespace {

const QString info_icon = QStringLiteral(":/icons/state-info");
const QString syncing_icon = QStringLiteral(":/icons/state-syncing");
const QString up_to_date_icon = QStringLiteral(":/icons/state-uptodate");
const QString error_icon = QStringLiteral(":/icons/state-error");
const QString disconnected_icon = QStringLiteral(":/icons/state-disconnected");
const QString warning_icon = QStringLiteral(":/icons/state-warning");

// The last % is literal, so 42 gives the text followed by "42%". The text goes in first and must
// hold no place marker of its own, or the number could land there.
QString with_percent(const char* key, std::uint32_t percent) {
    return QStringLiteral("%1 %2%").arg(gui_text(key)).arg(percent);
}

}  // namespace

// The values are fetched one after another, without a common lock here, so they need not belong to
// the same instant.
tray_engine_state read_tray_engine_state() {
    tray_engine_state state;
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    state.paused = speed->is_paused();
    state.start_failed = InitThread::startFailed();
    apimanager* session = apimanager::instance();
    state.connection_lost = session->connection_lost();
    state.offline_mode = session->get_connection_state() == kestro::connectionstate::disconnect_mode;
    // May be null before the engine has started; the platform then counts as within reach, and the
    // event count and the phase stay 0.
    EventManager* events = EventManager::existing();
    state.platform_out_of_reach = events && events->platformOutOfReach();
    state.stage2_running = speed->is_init_stage2_running();
    state.stage3_running = speed->is_init_stage3_running();
    state.stage1_percent = speed->stage1_count.load();
    state.generation_percent = speed->generated_events_count.load();
    state.generating_events = speed->is_generating_events();
    // Read before the early return, so the count is filled in whatever state is found.
    state.errors = error_manager::instance()->digest(0).count;
    // Each condition is read only when the earlier ones do not decide, as the database is
    // asked only then.
    if (state.paused || state.start_failed || state.connection_lost || state.platform_out_of_reach ||
        state.offline_mode || state.stage2_running || state.stage3_running || state.stage1_percent ||
        state.generation_percent || state.generating_events)
        return state;
    // A condition added to compute_tray_state above the unfinished changes belongs in the test
    // before this line too; otherwise the database is asked without need.
    state.unfinished_sync_changes = databasemanager::instance()->hasUnfinishedSyncChanges();
    if (events) {
        // With 5 pending, 1 uncounted and 2 running events the line tells of 6.
        state.remaining_events = static_cast<long long>(events->pendingEventCount()) - events->uncountedEvents() +
                                 events->runningEventCount();
        state.sync_phase = events->syncPhase();
    }
    return state;
}

// The subject's meaning depends on the kind: it is kept as it is for a secure connection, replaced
// for local storage, replaced for remote storage if empty, and otherwise cut down as a path.
QString tray_error_names(const error_manager::error_digest& digest) {
    QStringList names;
    for (const error_manager::registered_error& error : digest.first) {
        QString name = QString::fromStdString(error.subject);
        switch (error.kind) {
        case error_type::secure_connection:
            break;
        case error_type::insufficient_local_storage:
            name = gui_text("TL_GUI_ERROR_LOCAL_SPACE_ELEMENT");
            break;
        case error_type::insufficient_remote_storage:
            if (name.isEmpty()) name = gui_text("TL_GUI_ERROR_USER_QUOTA_ELEMENT");
            break;
        default: {
            // A path: its last name, which the user sees in the file manager.
            while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
            // "docs/report.txt/" has lost its final slash by now and gives "report.txt". A lone
            // "/" keeps its one character, as nothing follows the slash.
            const int slash = name.lastIndexOf(QLatin1Char('/'));
            if (slash >= 0 && slash + 1 < name.size()) name = name.mid(slash + 1);
            break;
        }
        }
        // Keeps an empty subject from leaving a gap between two commas.
        if (name.isEmpty()) name = gui_text("TL_GUI_UNKNOWN_ELEMENT");
        names << name;
    }
    const QString listed = names.join(QStringLiteral(", "));
    // digest.count covers all errors, digest.first those to be named: 5 errors with 3 names end in
    // "2 more". Without errors 0 <= 0 holds and the empty text is returned. The test also keeps
    // the unsigned subtraction below from wrapping.
    if (digest.count <= static_cast<std::size_t>(names.size())) return listed;
    return QString::fromStdString(translations::instance()->tr(
        "TL_GUI_TRAY_NOT_SYNCHRONISED_MORE", listed.toStdString(), std::to_string(digest.count - names.size())));
}

// Error and warning are left out, so their logo keeps its colours.
bool tray_kind_dimmed(tray_kind kind) {
    return kind == tray_kind::paused || kind == tray_kind::disconnected || kind == tray_kind::offline;
}

// The order is the priority: a paused client says so even when the connection is lost as well.
// Each assignment replaces the whole line, so count falls back to 0 unless the branch gives it, as
// the warning does.
tray_state_line compute_tray_state(const tray_engine_state& state, std::int64_t epoch_seconds) {
    tray_state_line line;
    bool dots = true;
    if (state.paused) {
        line = {info_icon, gui_text("TL_GUI_TRAY_POPUP_PAUSED"), tray_kind::paused};
        dots = false;
    } else if (state.start_failed) {
        // An engine that gave up or cannot reach the platform shows no progress: the line
        // says why instead of "Starting...".
        line = {error_icon, gui_text("TL_GUI_INIT_ERROR"), tray_kind::error};
        dots = false;
    } else if (state.connection_lost) {
        line = {disconnected_icon, gui_text("TL_GUI_DISCONNECTED"), tray_kind::disconnected};
        dots = false;
    } else if (state.platform_out_of_reach) {
        // Events and transfers wait for the platform's return, whatever is left to do.
        line = {disconnected_icon, gui_text("TL_GUI_TRAY_OUT_OF_REACH"), tray_kind::disconnected};
        dots = false;
    } else if (state.offline_mode) {
        line = {info_icon, gui_text("TL_GUI_DISCONNECTMODE_MSG"), tray_kind::offline};
        dots = false;
    } else if (state.stage2_running) {
        line = {syncing_icon, gui_text("TL_GUI_NEW_SYNC_STAGE_2"), tray_kind::syncing};
    } else if (state.stage3_running) {
        line = {syncing_icon, gui_text("TL_GUI_NEW_SYNC_STAGE_3"), tray_kind::syncing};
    } else if (state.stage1_percent != 0) {
        // A percentage of 0 counts as a stage not running, so the next conditions get their turn.
        line = {syncing_icon, with_percent("TL_GUI_NEW_SYNC_STAGE_1", state.stage1_percent), tray_kind::syncing};
    } else if (state.generation_percent != 0) {
        line = {syncing_icon, with_percent("TL_GUI_GENERATING_EVENTS", state.generation_percent), tray_kind::syncing};
    } else if (state.generating_events || state.unfinished_sync_changes) {
        line = {syncing_icon, gui_text("TL_GUI_TRAY_GENERATING"), tray_kind::syncing};
    } else if (state.remaining_events != 0) {
        line = {syncing_icon, gui_text("TL_GUI_TRAY_POPUP_REMAINING_EVENTS", std::to_string(state.remaining_events)),
                tray_kind::syncing};
    } else if (state.sync_phase == 3 && state.errors != 0) {
        // In step but for what was refused or skipped: the popup names it, the error list says why.
        line = {warning_icon, gui_text("TL_GUI_TRAY_NOT_SYNCHRONISED", std::to_string(state.errors)),
                tray_kind::warning, state.errors};
        dots = false;
    } else if (state.sync_phase == 3) {
        line = {up_to_date_icon, gui_text("TL_GUI_TRAY_UP_TO_DATE"), tray_kind::up_to_date};
        dots = false;
    } else {
        // Reached when nothing is left to do but the phase is not 3, which includes an engine
        // without an event manager, whose phase stays 0.
        line = {syncing_icon, gui_text("TL_GUI_TRAY_STARTING"), tray_kind::starting};
    }
    // The second modulo keeps the length within 0..3 for negative times too: -1 % 4 is -1 in C++,
    // and (-1 + 4) % 4 gives 3. A time of 6 gives two dots.
    if (dots) line.text += QString(static_cast<int>(((epoch_seconds % 4) + 4) % 4), QLatin1Char('.'));
    return line;
}
