#pragma once

// The older settings window: a small frameless window beside the tray with a header, a bar
// holding the back and save buttons, and a tab menu. Saving collects the tabs' values, chooses
// the first synchronisation of every added task, checks the configuration lock and hands
// everything to the save thread. The tabs are filled from the configuration each time the
// window is shown, so what a save writes back is what the user sees.

#include "api/apimanager.h"
#include "database/serverconfig.h"
#include "gui/settings/added_task_priorities.h"
#include "gui/settings/settings_records.h"

#include <QPointer>
#include <QThread>
#include <QWidget>

#include <functional>

class BandwidthTabSettings;
class FocusResetter;
class FoldersTabSettings;
class GeneralTabSettings;
class ProxyTabSettings;
class QPushButton;
class ServiceTabSettings;
class TessalyButton;
class TessalyConnectionHeader;
class TessalyTabMenu;
class TrayArrow;
class UserTabSettings;

class TessalySettingsWindow : public QWidget {
    Q_OBJECT

public:
    // The window's tabs, in the order of its menu when all are present.
    enum class tab { general, user, folders, bandwidth, proxy, service };

    explicit TessalySettingsWindow(QWidget* parent);

    // Stores the hub and places the window beside the tray.
    void setMainWindow(QObject* hub);
    // Every show places the window again and fills its tabs from the configuration.
    void setVisible(bool visible) override;

    // The menu index of a tab; -1 for a tab the window does not have.
    int tabIndex(tab which) const;

    // Test knobs: the parts of this widget its tests drive.
    TessalyTabMenu* tabMenu() const { return tab_menu_; }
    FoldersTabSettings* foldersTab() const { return folders_tab_; }
    ServiceTabSettings* serviceTab() const { return service_tab_; }
    TessalyButton* saveButton() const { return bValidateSettings; }
    TessalyButton* backButton() const { return bBackHome; }
    QPushButton* backTextButton() const { return bBackHomeText; }
    TrayArrow* trayArrow() const { return tray_arrow_; }
    int lastConnectionState() const { return last_state_; }

    GeneralTabSettings* generalTab() const { return general_tab_; }
    UserTabSettings* userTab() const { return user_tab_; }
    BandwidthTabSettings* bandwidthTab() const { return bandwidth_tab_; }
    ProxyTabSettings* proxyTab() const { return proxy_tab_; }
    TessalyConnectionHeader* header() const { return header_; }
    bool saveRunning() const { return !save_thread_.isNull(); }

    // The configuration lock check, for any window (the checks themselves are ConfigLock's).
    static bool checkConfigLock(const serverconfig& config, bool lockRequested);
    static bool verifyAdministratorCredentials(const serverconfig& config);
    static bool askConfigLockCredentials(std::string& user, std::string& password);

    // Test knob: what a save asks the user for each added task whose two sides both hold
    // something (the sync direction dialog unless a test answers).
    void setDirectionQuestion(direction_question ask) { ask_direction_ = std::move(ask); }
    // Test knob: where the task changes of a save come from (the Folders tab unless a test
    // says otherwise).
    void setTaskChangesSource(std::function<TaskChanges()> source) { task_changes_ = std::move(source); }

signals:
    void updateDllButtonClicked();

public slots:
    void settingsSaved();
    void getConnexionState(kestro::connectionstate::connection_state state);
    void getInitialisationDone();
    void updateDllSlot();

private slots:
    void backHomeButtonClicked();
    void saveSettingsButtonClicked();

private:
    void setupUi();
    void placeBesideTray();
    void loadTabs(const serverconfig& config);
    int askDirection(const std::string& task_path);

    QWidget* background_;
    QWidget* main_container_;
    QWidget* red_separator_;
    QWidget* pink_separator_;
    QWidget* button_bar_;
    TessalyTabMenu* tab_block_;
    TessalyConnectionHeader* header_;
    TessalyButton* bValidateSettings;
    TessalyButton* bBackHome;
    QPushButton* bBackHomeText;
    QObject* hub_ = nullptr;
    TessalyTabMenu* tab_menu_;
    QPointer<QThread> save_thread_;
    TrayArrow* tray_arrow_ = nullptr;
    int last_state_ = kestro::connectionstate::disconnected;
    bool initialising_ = true;
    bool tasks_changed_ = false;
    FocusResetter* focus_sink_;
    bool service_tab_present_ = false;
    GeneralTabSettings* general_tab_;
    UserTabSettings* user_tab_;
    FoldersTabSettings* folders_tab_;
    BandwidthTabSettings* bandwidth_tab_;
    ProxyTabSettings* proxy_tab_;
    ServiceTabSettings* service_tab_;
    direction_question ask_direction_;
    std::function<TaskChanges()> task_changes_;
};
