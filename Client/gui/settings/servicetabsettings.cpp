#include "gui/settings/servicetabsettings.h"

#include "app/service.h"
#include "app/service_unit.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/translations.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"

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

void ServiceTabSettings::updateButtons() {
    bool exists = false;
    const bool known = kestro::service::is_service_installed(APPLICATION_NAME, exists);
    const bool present = known && exists;
    bUninstallService->setVisible(present);
    bInstallService->setVisible(!present);
    repaint();
}

bool ServiceTabSettings::refusedByLock() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    if (!config.isConfigLocked) return false;
    logger::instance()->log(translations::instance()->tr("TL_GUI_CONFLOCK_CONFIG_LOCKED"), loglevel::error,
                            guilogging::error);
    return true;
}

void ServiceTabSettings::install_button_clicked() {
    if (refusedByLock()) return;
    message_box_request question;
    question.title = gui_text("TL_GUI_WARNING_TITLE");
    question.text = gui_text("TL_GUI_SERVICE_MESSAGE_BOX");
    question.no_cancel = false;
    question.minimum_width = 400;
    const auto boxes = seam<message_boxes>::get();
    if (!boxes) {
        // Without a way to ask, the client is not ended on the user's behalf.
        logger::instance()->log("[GUI] Boite de message non disponible: mode service non active", loglevel::warn);
        return;
    }
    if (!boxes->run(question)) return;
    // The client writes and starts its systemd user unit itself; the service then runs the client.
    std::string problem;
    if (!activate_service_mode(problem)) {
        logger::instance()->log(problem, loglevel::error, guilogging::error);
        updateButtons();
        return;
    }
    QCoreApplication::quit();
}

void ServiceTabSettings::uninstall_button_clicked() {
    if (refusedByLock()) return;
    deactivate_service_mode();
    updateButtons();
}

void ServiceTabSettings::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
