/*
 * Builds the older window's service tab: a description with two buttons below it, of which
 * updateButtons() leaves one visible. Clicks go through the same lock check and confirmation as
 * the dialog's page, and a successful activation quits the client. The tab remembers no state and
 * asks for it at each update.
 */
#include "gui/settings/servicetabsettings.h"

#include "app/service_unit.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/service_mode_actions.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

ServiceTabSettings::ServiceTabSettings(QWidget* parent) : TessalyTabMenuContainer(parent) {
    setObjectName(QStringLiteral("ServiceTabSettings"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("ServiceTabSettings", "ServiceTabSettings"));

    lServiceText = new QLabel(this);
    lServiceText->setObjectName(QStringLiteral("lServiceText"));
    lServiceText->setGeometry(10, 10, 260, 71);
    lServiceText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lServiceText->setWordWrap(true);
    lServiceText->setText(gui_text("TL_GUI_SERVICE_DESC"));

    const auto make_button = [this](const char* name, const char* key) {
        auto* button = new TessalyButton(this, QString::fromLatin1(name), QStringLiteral(":/check-ico.png"), QSize(0, 0),
                                         QSize(260, 20), false, 0);
        button->setText(gui_text(key), true);
        QtMiscMethods::fixSize(button);
        return button;
    };
    bInstallService = make_button("bInstallService", "TL_GUI_SERVICE_INSTALL");
    bUninstallService = make_button("bUninstallService", "TL_GUI_SERVICE_UNINSTALL");

    auto* container = new QWidget(this);
    // Geometry's bottom() is the last row inside the label, 10 + 71 - 1 = 80, so the container
    // starts at 80 + 1 + 10 = 91, leaving a gap of ten pixels. The taller button sets its height,
    // so the buttons must have their final size by now.
    container->setGeometry(0, lServiceText->geometry().bottom() + 1 + 10, width(),
                           std::max(bInstallService->height(), bUninstallService->height()));
    auto* row = new QHBoxLayout(container);
    row->addWidget(bInstallService, 0, Qt::AlignHCenter);
    row->addWidget(bUninstallService, 0, Qt::AlignHCenter);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    container->setContentsMargins(0, 0, 5, 0);

    connect(bInstallService, &TessalyButton::clicked, this, &ServiceTabSettings::install_button_clicked);
    connect(bUninstallService, &TessalyButton::clicked, this, &ServiceTabSettings::uninstall_button_clicked);
}

// The constructor does not call this and refresh() does nothing, so the owner must call it before
// showing the tab, or both buttons appear.
void ServiceTabSettings::updateButtons() {
    const bool present = service_mode_active();
    bUninstallService->setVisible(present);
    bInstallService->setVisible(!present);
    repaint();
}

// The lock comes before the question, so a locked configuration is refused without asking the user
// anything.
void ServiceTabSettings::install_button_clicked() {
    if (service_mode_refused_by_lock()) return;
    if (!activate_service_mode_confirmed()) {
        updateButtons();
        return;
    }
    QCoreApplication::quit();
}

void ServiceTabSettings::uninstall_button_clicked() {
    if (service_mode_refused_by_lock()) return;
    deactivate_service_mode();
    updateButtons();
}

// A plain QWidget subclass does not draw its style sheet background by itself, hence the shared
// painting helper.
void ServiceTabSettings::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
