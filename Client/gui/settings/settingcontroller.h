#pragma once

// The settings dialog: the pages General, User, Folders, Bandwidth, Proxy and Local over a
// working copy of the settings record, written back when the dialog closes: into the caller's
// record when one was given (only what the pages changed), else into the configuration holder,
// which saves config.db; LAN sharing then restarts with the Local page's settings when they
// changed. Only the settings the pages edit are written; everything else keeps what the holder
// has at that moment. The Service page, between Proxy and Local, acts on this computer's client
// rather than on a record and is enabled only without a target. At most one dialog exists at a
// time; while the stored configuration is locked it opens only for a platform administrator.

#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

#include <memory>

class BandwidthSettingController;
class FolderSettingController;
class GeneralSettingController;
class LanSettingController;
class ProxySettingController;
class ServiceSettingController;
class SettingWidget;
class UserSettingController;

class SettingController : public WidgetController {
    Q_OBJECT

public:
    // Bits of `pages`: 1 General, 2 User, 4 Folders, 8 Bandwidth, 16 Proxy, 32 Service (without
    // a target only), 64 Local; higher bits are ignored. `target` must stay alive while the dialog is
    // open; only what the pages changed is written into it. Null when a
    // dialog is open already or the lock check refused. The caller shows the result
    // (WidgetController::show); it deletes itself once the dialog has closed.
    static SettingController* open(QWidget* parent, int pages, serverconfig* target);
    // Whether a settings dialog is open in the process.
    static bool isOpen();

    ~SettingController() override;

    // Test knobs: the parts of this widget its tests drive.
    SettingWidget* settingWidget() const;

public slots:
    void onClose();

private:
    SettingController(SettingWidget* widget, QObject* parent, serverconfig* target);
    void write_to_configuration();

    serverconfig working_;
    // The working copy as the dialog opened: with a target, only what differs from it is
    // written back.
    serverconfig opened_;
    serverconfig* target_;
    std::unique_ptr<GeneralSettingController> general_;
    std::unique_ptr<UserSettingController> user_;
    std::unique_ptr<FolderSettingController> folders_;
    std::unique_ptr<BandwidthSettingController> bandwidth_;
    std::unique_ptr<ProxySettingController> proxy_;
    std::unique_ptr<ServiceSettingController> service_;
    std::unique_ptr<LanSettingController> lan_;
};
