/*
 * Collects the platform address and the credentials, and runs the connection check through a
 * GuiConnection that works on the page's own input fields. A click on the connect button locks the
 * wizard's navigation, hands over the proxy settings and starts the check; connectionFinished then
 * moves on or unlocks the page. The proxy settings live in the shared WizardData and are read and
 * written under its mutex, which is held neither during the check nor while the proxy dialog is
 * open.
 */
#include "gui/setup/wizardconnectionpage.h"

#include "gui/foundation/gui_text.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/setup/configureproxymodal.h"
#include "gui/setup/guiconnection.h"
#include "gui/setup/wizard_data.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Makes the style evaluate the widget again, so that style sheet rules depending on its state take
// effect after a change.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

WizardConnectionPage::WizardConnectionPage(std::shared_ptr<WizardData> data, QWidget* parent)
    : TessalyWizardPage(parent), data_(std::move(data)) {
    setObjectName("WizardConnectionPage");
    auto* layout = new QVBoxLayout(this);
    auto* form_widget = new QWidget(this);
    form_widget->setObjectName("WizardConnectionForm");
    auto* form = new QFormLayout(form_widget);
    address_ = new PlaceHolderLineEdit(form_widget);
    address_->setObjectName("lePlatformUrl");
    address_->setPlaceHolderText(gui_text("TL_GUI_PLATFORM_URL_EXAMPLE"));
    login_ = new QLineEdit(form_widget);
    login_->setObjectName("leLogin");
    password_ = new QLineEdit(form_widget);
    password_->setObjectName("lePassword");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(gui_text("TL_GUI_HOST_FORM"), address_);
    form->addRow(gui_text("TL_GUI_USER_FORM"), login_);
    form->addRow(gui_text("TL_GUI_PASSWORD_FORM"), password_);
    layout->addWidget(form_widget);
    status_ = new QLabel(this);
    status_->setObjectName("lConnectionStatus");
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    connect_button_ = new TessalyButton(this, "bConnect", QString(), QSize(100, 30), QSize(200, 30), true, 4);
    connect_button_->setText(gui_text("TL_GUI_CONNECT_BUTTON"), true);
    proxy_button_ = new TessalyButton(this, "bProxy", QString(), QSize(100, 30), QSize(240, 30), true, 4);
    proxy_button_->setText(gui_text("TL_GUI_CONFIGURE_PROXY"), true);
    layout->addWidget(connect_button_);
    layout->addWidget(proxy_button_);
    layout->addStretch(1);

    connection_ = new GuiConnection(false, this);
    connection_->setWidgets(form_widget, login_, password_, address_, status_);
    connect(connection_, &GuiConnection::finished, this, &WizardConnectionPage::connectionFinished);
    connect(connect_button_, &TessalyButton::clicked, this, &WizardConnectionPage::connectButtonClicked);
    connect(proxy_button_, &TessalyButton::clicked, this, &WizardConnectionPage::proxyButtonClicked);
}

// Starts a check with navigation locked, so the user cannot leave the page while it runs. Whatever
// is switched off here has to be restored in connectionFinished, the placeholder text included.
void WizardConnectionPage::connectButtonClicked() {
    address_->setPlaceHolderText(QString());
    emit setPrevStepState(false, true);
    emit setNextStepState(false, true);
    emit setQuitState(false, true);
    {
        // The inner block releases the mutex before check() starts. QMutex is not recursive, so
        // code reached from the check could otherwise block on it.
        QMutexLocker lock(&data_->mutex);
        connection_->setProxy(data_->proxy);
    }
    connect_button_->setEnabled(false);
    repolish(connect_button_);
    connection_->check();
}

// On success the page goes straight to the next step and leaves the navigation buttons as they
// are; on failure it unlocks all three so the user can correct the input and retry.
void WizardConnectionPage::connectionFinished(bool success) {
    address_->setPlaceHolderText(gui_text("TL_GUI_PLATFORM_URL_EXAMPLE"));
    connect_button_->setEnabled(true);
    repolish(connect_button_);
    if (success) {
        emit goToNextStep();
        return;
    }
    emit setPrevStepState(true, true);
    emit setNextStepState(true, true);
    emit setQuitState(true, true);
}

void WizardConnectionPage::proxyButtonClicked() {
    // exec() below runs a nested event loop, so another click can arrive while the dialog is open.
    // The QPointer turns null once the dialog is deleted, which permits the next opening.
    if (proxy_dialog_) return;
    proxyconfig current;
    {
        QMutexLocker lock(&data_->mutex);
        current = data_->proxy;
    }
    // The page can be destroyed during that nested loop. In that case the method returns without
    // touching a member or the dialog again.
    QPointer<WizardConnectionPage> alive(this);
    auto* dialog = new ConfigureProxyModal(this, current);
    proxy_dialog_ = dialog;
    const int result = dialog->exec();
    if (!alive) return;
    if (result == QDialog::Accepted) {
        // The answers are read from the dialog before it is deleted; a cancelled dialog leaves the
        // stored proxy as it was.
        QMutexLocker lock(&data_->mutex);
        dialog->proxyConfig(data_->proxy);
    }
    delete dialog;
}
