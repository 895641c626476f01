#pragma once

// One save of the older settings window, away from the GUI thread: the added sync tasks are
// checked first (a refusal ends the save with a message and changes nothing, the task manager
// and the first-synchronisation records included); then every changed setting is applied to the
// engine's services and the configuration, removed tasks are stopped, added ones created and
// started, and the configuration is written when something that is stored changed.
//
// Usage (GUI thread): build it with the configuration read when the user pressed save and the
// tabs' records; connect finished() to the window's end-of-save slot and to deleteLater(),
// validateSettings() (queued) to what hides the window; start(). One save at a time: the window
// refuses another while a thread runs. The thread touches no widget: it speaks to the user
// through log lines of a GUI kind.

#include "database/serverconfig.h"
#include "gui/settings/settings_records.h"

#include <QThread>

class SaveSettingsThread : public QThread {
    Q_OBJECT

public:
    SaveSettingsThread(const serverconfig& settings, const BandwidthLimits& limits, const TaskChanges& tasks,
                       const GeneralTabValues& general, const proxyconfig& proxy, const LanSyncSettings& lan);

signals:
    // The added tasks passed their check; emitted once, before anything is applied.
    void validateSettings();

protected:
    void run() override;

private:
    bool speed_limits_differ() const;
    bool proxy_differs() const;
    bool lan_differs() const;
    // Whether anything compared before the general flags differs.
    bool settings_differ() const;

    void apply_general_flags();
    void apply_shell_helper();
    void remove_tasks();
    void add_tasks();
    void apply_speed_limits();
    void apply_proxy();

    serverconfig settings_;
    BandwidthLimits limits_;
    TaskChanges tasks_;
    GeneralTabValues general_;
    proxyconfig proxy_;
    LanSyncSettings lan_;
    bool changed_ = false;
};
