#pragma once

// The settings dialog's page for LAN block sharing: on or off, receive only or send and
// receive, and, behind "Advanced options", multicast (with its group address) or broadcast. The
// UDP port is not shown and keeps its stored value. It warns that devices of the local network
// can read the blocks this computer sends. The page only shows and reads the settings; its
// controller (lansettings.h) puts them into the dialog's record.

#include "gui/settings/settings_records.h"

#include "database/serverconfig.h"

#include <QWidget>

class QCheckBox;
class QString;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Whether the text names an IPv4 multicast group, the only kind of group the page accepts.
bool is_lan_multicast_group(const QString& address);

class LanSyncTabSettings : public QWidget {
    Q_OBJECT

public:
    explicit LanSyncTabSettings(QWidget* parent);

    void setLanSyncSettings(const lansyncconfig& settings);
    LanSyncSettings lanSyncSettings() const;
    // False while multicast is chosen with an address that is not an IPv4 multicast group.
    bool hasValidAddress() const;

    // The controls whose edits the controller takes.
    QCheckBox* enableSwitch() const { return enable_; }
    QRadioButton* sendReceiveChoice() const { return send_receive_; }
    QRadioButton* multicastSwitch() const { return multicast_; }
    QLineEdit* addressField() const { return address_; }

    // Test knobs: the other parts of this page its tests drive.
    QWidget* modeOptions() const { return mode_options_; }
    QRadioButton* receiveOnlyChoice() const { return receive_only_; }
    QRadioButton* broadcastChoice() const { return broadcast_; }
    QLabel* addressCaption() const { return address_caption_; }
    QWidget* typeOptions() const { return type_options_; }
    QPushButton* optionsButton() const { return options_button_; }
    QLabel* networkReadWarning() const { return network_read_warning_; }

private slots:
    void refresh_controls();
    void optionsButtonClicked();

private:
    QCheckBox* enable_;
    QWidget* mode_options_;
    QRadioButton* multicast_;
    QLabel* address_caption_;
    QLineEdit* address_;
    QWidget* type_options_;
    QPushButton* options_button_;
    QRadioButton* receive_only_;
    QRadioButton* send_receive_;
    QRadioButton* broadcast_;
    QLabel* description_;
    QLabel* network_read_warning_;
    std::int32_t port_ = 30001;
};
