#pragma once

// The older settings window's user tab: the sign-in form while the user chose to stay offline,
// the account panel otherwise.

#include "gui/settings/tessalytabmenu.h"

class UserInfosPanel;

class UserTabSettings : public TessalyTabMenuContainer {
    Q_OBJECT

public:
    explicit UserTabSettings(QWidget* parent);

    // Test knob; null when the sign-in form is not available in this program.
    QWidget* connectionPanel() const { return connection_panel_; }

    // Test knobs: the parts of this widget its tests drive.
    UserInfosPanel* accountPanel() const { return account_panel_; }

public slots:
    // Shows the page that fits the connection state.
    void refresh() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* connection_panel_ = nullptr;
    UserInfosPanel* account_panel_;
};
