#pragma once

// A settings page for LAN block sharing: on or off, receive only or send and receive, and,
// behind "Advanced options", multicast (with its group address) or broadcast. The UDP port is
// not shown and keeps its stored value. It warns that devices of the local network can read
// the blocks this computer sends.

#include "gui/settings/settings_records.h"
#include "gui/settings/tessalytabmenu.h"

#include "database/serverconfig.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class LanSyncTabSettings : public TessalyTabMenuContainer {
    Q_OBJECT

public:
    explicit LanSyncTabSettings(QWidget* parent);

    void setLanSyncSettings(const lansyncconfig& settings);
    LanSyncSettings lanSyncSettings() const;
    // False while multicast is chosen with an address that is not an IPv4 multicast group.
    bool hasValidAddress() const;

    QCheckBox* enableSwitch() const { return enable_; }
    QWidget* modeOptions() const { return mode_options_; }
    QRadioButton* receiveOnlyChoice() const { return receive_only_; }
    QRadioButton* sendReceiveChoice() const { return send_receive_; }
    QRadioButton* multicastSwitch() const { return multicast_; }
    QRadioButton* broadcastChoice() const { return broadcast_; }
    QLabel* addressCaption() const { return address_caption_; }
    QLineEdit* addressField() const { return address_; }
    QWidget* typeOptions() const { return type_options_; }
    QPushButton* optionsButton() const { return options_button_; }
    QLabel* networkReadWarning() const { return network_read_warning_; }

public slots:
    void refresh() override {}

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
