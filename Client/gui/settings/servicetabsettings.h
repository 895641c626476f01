#pragma once

// The older settings window's service page: explains the service mode and offers one button
// to turn it on and one to turn it off, both through the service installer run with
// administrator rights. Turning it on ends the client, since the service then runs it.

#include "gui/settings/tessalytabmenu.h"

#include <string>

class QLabel;
class TessalyButton;

class ServiceTabSettings : public TessalyTabMenuContainer {
    Q_OBJECT

public:
    explicit ServiceTabSettings(QWidget* parent);

    // Shows the button that fits the service's present state.
    void updateButtons();

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* installButton() const { return bInstallService; }
    TessalyButton* uninstallButton() const { return bUninstallService; }

public slots:
    void refresh() override {}

private slots:
    void install_button_clicked();
    void uninstall_button_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* lServiceText;
    TessalyButton* bInstallService;
    TessalyButton* bUninstallService;
};
