/*
 * Shows the proxy page and edits the proxy part of a working configuration, split into a widget
 * that displays and reports and a controller that holds the values. Field changes travel as
 * signals to the controller, which stores them and runs validate to decide whether Save is
 * enabled. When the page is shown, the widget first reports its state, then has the controller
 * load the stored record, which comes back to the widget as signals. Until saveChanges copies
 * shown_proxy into the working record, edits live only in the fields and the controller, so Cancel
 * has nothing to undo there.
 */
#include "gui/settings/proxysettings.h"

#include "gui/foundation/gui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QFrame* panel(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QLabel* form_label(QWidget* parent, const char* name, const char* key) {
    auto* label = new QLabel(gui_text(key), parent);
    label->setObjectName(name);
    label->setFixedSize(100, 24);
    label->setProperty("class", "Body");
    return label;
}

QLineEdit* form_input(QWidget* parent, const char* name, const char* placeholder_key) {
    auto* input = new QLineEdit(parent);
    input->setObjectName(name);
    input->setFixedHeight(24);
    input->setProperty("class", "LineInput small");
    input->setPlaceholderText(gui_text(placeholder_key));
    return input;
}

QRadioButton* mode_button(QWidget* parent, const char* name, const char* key) {
    auto* button = new QRadioButton(gui_text(key), parent);
    button->setObjectName(name);
    button->setIconSize(QSize(18, 18));
    button->setMaximumHeight(18);
    button->setProperty("class", "Body");
    return button;
}

}  // namespace

// Fields that the mode makes irrelevant count as well: two records with the proxy off still differ
// if their hosts differ.
bool same_proxy_settings(const proxyconfig& a, const proxyconfig& b) {
    return a.useproxy == b.useproxy && a.proxyauto == b.proxyauto && a.host == b.host && a.port == b.port &&
           a.type == b.type && a.user == b.user && a.password == b.password;
}

ProxySettingWidget::ProxySettingWidget(QWidget* parent) : CustomWidget(parent) {
    if (objectName().isEmpty()) setObjectName("ProxySettingWidget");
    resize(400, 354);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* frame = panel(this, "frame");
    outer->addWidget(frame);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setObjectName("verticalLayout_2");
    frame_layout->setSpacing(0);
    frame_layout->setContentsMargins(0, 0, 0, 0);

    auto* content = new QVBoxLayout();
    content->setObjectName("verticalLayout_4");
    content->setSpacing(16);
    content->setContentsMargins(32, 10, 32, 32);
    // The stretch of 1 gives spare height to the content, which keeps the button row at the
    // bottom.
    frame_layout->addLayout(content, 1);

    // The three modes beside the protocol.
    QFrame* modes_row = panel(frame, "horizontalFrame");
    auto* modes_row_layout = new QHBoxLayout(modes_row);
    modes_row_layout->setObjectName("horizontalLayout_4");
    modes_row_layout->setSpacing(0);
    modes_row_layout->setContentsMargins(0, 0, 0, 0);
    QFrame* modes = panel(modes_row, "verticalFrame");
    auto* modes_layout = new QVBoxLayout(modes);
    modes_layout->setObjectName("verticalLayout_5");
    modes_layout->setSpacing(6);
    modes_layout->setSizeConstraint(QLayout::SetMinimumSize);
    modes_layout->setContentsMargins(0, 8, 0, 8);
    modes_layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    none_ = mode_button(modes, "noProxyRadio", "PROXY_NONE");
    automatic_ = mode_button(modes, "autoRadio", "PROXY_AUTO");
    manual_ = mode_button(modes, "manualRadio", "PROXY_MANUAL");
    for (QRadioButton* button : {none_, automatic_, manual_}) modes_layout->addWidget(button, 0, Qt::AlignBottom);
    // Gives the exclusive group a definite choice before the first show, since showEvent reports
    // whichever mode is checked.
    none_->setChecked(true);
    modes_row_layout->addWidget(modes);
    QFrame* protocol_column = panel(modes_row, "verticalFrame_2");
    auto* protocol_column_layout = new QVBoxLayout(protocol_column);
    protocol_column_layout->setObjectName("verticalLayout_6");
    protocol_column_layout->setSpacing(0);
    protocol_column_layout->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer pushes the protocol row down, beside the last of the three modes.
    protocol_column_layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Kept as a member so that onProxyTypeChanged can enable or disable the label and the list
    // together.
    protocol_frame_ = panel(protocol_column, "protocolFrame");
    auto* protocol_layout = new QHBoxLayout(protocol_frame_);
    protocol_layout->setObjectName("horizontalLayout");
    protocol_layout->setContentsMargins(0, 0, 0, 0);
    auto* protocol_label = new QLabel(gui_text("PROXY_TYPE"), protocol_frame_);
    protocol_label->setObjectName("protocolLbl");
    protocol_label->setProperty("class", "Body");
    protocol_ = new QComboBox(protocol_frame_);
    protocol_->setObjectName("protocolCombo");
    protocol_->setProperty("class", "Body");
    protocol_layout->addWidget(protocol_label);
    protocol_layout->addWidget(protocol_);
    protocol_column_layout->addWidget(protocol_frame_);
    modes_row_layout->addWidget(protocol_column);
    content->addWidget(modes_row);

    // The manual proxy's server and credentials.
    manual_frame_ = panel(frame, "manualFrame");
    manual_frame_->setMinimumSize(20, 112);
    auto* manual_layout = new QVBoxLayout(manual_frame_);
    manual_layout->setObjectName("verticalLayout_3");
    manual_layout->setSpacing(0);
    manual_layout->setContentsMargins(0, 0, 0, 0);
    QFrame* server_frame = panel(manual_frame_, "frame_3");
    auto* server_form = new QFormLayout(server_frame);
    server_form->setObjectName("formLayout");
    server_form->setHorizontalSpacing(8);
    server_form->setVerticalSpacing(8);
    server_form->setContentsMargins(0, 0, 0, 0);
    server_ = form_input(server_frame, "serverInput", "PROXY_SERVER_PLACEHOLDER");
    server_form->addRow(form_label(server_frame, "serverLbl", "PROXY_SERVER"), server_);
    auth_ = new QCheckBox(gui_text("PROXY_AUTH"), server_frame);
    auth_->setObjectName("authCheck");
    auth_->setFixedHeight(24);
    auth_->setProperty("class", "Body");
    // The server row is row 0, so row 1 stays empty; the box goes in the field column, under the
    // server input.
    server_form->setWidget(2, QFormLayout::FieldRole, auth_);
    manual_layout->addWidget(server_frame);
    // The credentials have a frame of their own, and the box that controls them sits outside it;
    // inside, unticking the box would disable it along with the fields.
    auth_frame_ = panel(manual_frame_, "authFrame");
    auto* auth_form = new QFormLayout(auth_frame_);
    auth_form->setObjectName("formLayout_2");
    auth_form->setHorizontalSpacing(8);
    auth_form->setVerticalSpacing(8);
    auth_form->setContentsMargins(0, 0, 0, 0);
    user_ = form_input(auth_frame_, "userInput", "PROXY_USER_PLACEHOLDER");
    password_ = form_input(auth_frame_, "passInput", "PROXY_PASS_PLACEHOLDER");
    password_->setEchoMode(QLineEdit::Password);
    auth_form->addRow(form_label(auth_frame_, "userLbl", "PROXY_USER"), user_);
    auth_form->addRow(form_label(auth_frame_, "passLbl", "PROXY_PASS"), password_);
    manual_layout->addWidget(auth_frame_, 1);
    content->addWidget(manual_frame_);
    content->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("horizontalLayout_2");
    buttons->setSpacing(16);
    buttons->setContentsMargins(32, 24, 32, 24);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* cancel = new QPushButton(gui_text("PROXY_CANCEL"), frame);
    cancel->setObjectName("cancelBtn");
    cancel->setFlat(true);
    cancel->setMaximumHeight(22);
    cancel->setProperty("class", "Button small secondary");
    save_ = new QPushButton(gui_text("PROXY_SAVE"), frame);
    save_->setObjectName("validateBtn");
    save_->setFlat(true);
    save_->setMaximumHeight(22);
    save_->setProperty("class", "Button small primary");
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    frame_layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &ProxySettingWidget::cancelButtonClicked);
    connect(save_, &QPushButton::clicked, this, &ProxySettingWidget::validationButtonClicked);
    // Unlike toggled, clicked is not emitted when code calls setChecked, so loading a stored mode
    // does not report back from here; showEvent does that at its end.
    for (QRadioButton* button : {none_, automatic_, manual_})
        connect(button, &QRadioButton::clicked, this, &ProxySettingWidget::onProxyTypeChanged);
    connect(protocol_, &QComboBox::currentTextChanged, this, &ProxySettingWidget::sendProtocolId);
    connect(server_, &QLineEdit::textChanged, this, &ProxySettingWidget::serverAddressChanged);
    // This one does fire for setChecked, which is how a box ticked by enableManualProxy reaches
    // the controller.
    connect(auth_, &QCheckBox::stateChanged, this, &ProxySettingWidget::onAuthentificationChanged);
    connect(user_, &QLineEdit::textChanged, this, &ProxySettingWidget::userChanged);
    connect(password_, &QLineEdit::textChanged, this, &ProxySettingWidget::passChanged);
}

// Adding the first item makes it current and fires sendProtocolId before the map holds the name.
// The lookup then gives 0 and nothing is emitted, so the first protocol is reported later, by
// showEvent.
void ProxySettingWidget::addProtocol(int id, QString name) {
    protocol_->addItem(name);
    protocols_.insert(id, name);
}

void ProxySettingWidget::enableValidation(bool enable) { save_->setEnabled(enable); }
void ProxySettingWidget::disableProxy() { none_->setChecked(true); }
void ProxySettingWidget::enableAutoProxy() { automatic_->setChecked(true); }

// Changes made here to the list, the server, the box and the credentials come back to the
// controller through their change signals. The mode does not, because setChecked emits no clicked;
// the onProxyTypeChanged that ends showEvent reports it.
void ProxySettingWidget::enableManualProxy(int protocolId, QString addr, uint port, QString user, QString pass) {
    manual_->setChecked(true);
    if (protocols_.contains(protocolId)) protocol_->setCurrentText(protocols_.value(protocolId));
    // A script address is shown as stored, without a port; for the other protocols "host" and 8080
    // become "host:8080", which setServerAddress takes apart again.
    server_->setText(protocolId == proxy_pac ? addr : QString("%1:%2").arg(addr).arg(port));
    if (user.isEmpty()) return;
    auth_->setChecked(true);
    user_->setText(user);
    password_->setText(pass);
}

void ProxySettingWidget::onProxyTypeChanged() {
    if (none_->isChecked())
        emit proxyDisabled();
    else if (automatic_->isChecked())
        emit autoProxyEnabled();
    else
        emit manualProxyEnabled();
    const bool manual = manual_->isChecked();
    // Disabling a frame disables what is inside it. Enabling manual_frame_ again does not enable
    // auth_frame_ if that was disabled on its own, so the credentials keep following their box.
    protocol_frame_->setEnabled(manual);
    manual_frame_->setEnabled(manual);
}

void ProxySettingWidget::sendProtocolId() {
    // The list holds just names, so the id is found by searching the map for the name, which means
    // that names must be unique. 0 stands for not found and can't be used as an id.
    const int id = protocols_.key(protocol_->currentText(), 0);
    if (id != 0) emit protocolChanged(id);
}

// Takes the state as a number: 0 is unticked, and anything else counts as ticked.
void ProxySettingWidget::onAuthentificationChanged(int state) {
    emit authentificationEnabled(state != 0);
    auth_frame_->setEnabled(state != 0);
}

// Works in three steps: report what the fields hold, emit displayed so that the controller loads
// the stored record, then report the mode again. The first step matters because a field that
// loading leaves unchanged emits nothing, and the controller would not learn its value. The last
// is needed because loading checks a mode button silently.
void ProxySettingWidget::showEvent(QShowEvent*) {
    onProxyTypeChanged();
    onAuthentificationChanged(auth_->checkState());
    sendProtocolId();
    emit serverAddressChanged(server_->text());
    emit userChanged(user_->text());
    emit passChanged(password_->text());
    emit displayed();
    // The mode shown now is the stored one: the controller and the enabled frames follow it.
    onProxyTypeChanged();
}

// The controller keeps the pointer and reads the record whenever it validates, loads or saves, so
// the configuration must outlive it.
ProxySettingController::ProxySettingController(serverconfig* working, QWidget* parent)
    : WidgetController(new ProxySettingWidget(parent), nullptr), working_(working) {
    auto* page = static_cast<ProxySettingWidget*>(widget());
    const char* names[] = {"HTTP", "SOCKS4", "SOCKS4a", "SOCKS5", "SOCKS5h", "PAC"};
    // The ids double as positions in names, shifted by one, so they must run from 1 in this order:
    // id 1 takes names[0] and id 6 takes names[5]. A new protocol needs a name here as well as an
    // id.
    for (int id = proxy_http; id <= proxy_pac; ++id) page->addProtocol(id, names[id - 1]);

    // Signals with the same names run both ways: the controller's set the page when a record is
    // loaded, and the page's update the controller. The controller's slots answer with
    // validationEnabled alone, so the two do not set each other off in a loop.
    connect(page, &CustomWidget::displayed, this, &ProxySettingController::initConfig);
    connect(this, &ProxySettingController::validationEnabled, page, &ProxySettingWidget::enableValidation);
    connect(this, &ProxySettingController::proxyDisabled, page, &ProxySettingWidget::disableProxy);
    connect(this, &ProxySettingController::autoProxyEnabled, page, &ProxySettingWidget::enableAutoProxy);
    connect(this, &ProxySettingController::manualProxyEnabled, page, &ProxySettingWidget::enableManualProxy);
    connect(page, &ProxySettingWidget::proxyDisabled, this, &ProxySettingController::disableProxy);
    connect(page, &ProxySettingWidget::autoProxyEnabled, this, &ProxySettingController::enableAutoProxy);
    connect(page, &ProxySettingWidget::manualProxyEnabled, this, &ProxySettingController::enableManualProxy);
    connect(page, &ProxySettingWidget::protocolChanged, this, &ProxySettingController::setProtocol);
    connect(page, &ProxySettingWidget::serverAddressChanged, this, &ProxySettingController::setServerAddress);
    connect(page, &ProxySettingWidget::authentificationEnabled, this, &ProxySettingController::enableAuthentification);
    connect(page, &ProxySettingWidget::userChanged, this, &ProxySettingController::setUsername);
    connect(page, &ProxySettingWidget::passChanged, this, &ProxySettingController::setPassword);
    // Nothing is written to the working record here, so the next show loads the stored values
    // again.
    connect(page, &ProxySettingWidget::cancelButtonClicked, this, &ProxySettingController::closed);
    connect(page, &ProxySettingWidget::validationButtonClicked, this, &ProxySettingController::saveChanges);
}

// The flag is part of the condition for Save, so the button has to be worked out again at once.
void ProxySettingController::setClosesOnSave(bool closes) {
    closes_on_save_ = closes;
    validate();
}

// No proxy and automatic are complete by themselves. Manual needs a host and, with authentication
// on, both a user and a password: host "a" with the box ticked and an empty password keeps Save
// disabled.
void ProxySettingController::validate() {
    bool valid = true;
    if (mode_ == 2) valid = !host_.isEmpty() && (!authentication_ || (!user_.isEmpty() && !password_.isEmpty()));
    // A page that stays open offers Save only while it differs from the stored record. One that
    // closes on saving offers it even without changes, since Save is then also a way to close it.
    emit validationEnabled(valid &&
                           (closes_on_save_ || !same_proxy_settings(shown_proxy(), working_->proxy)));
}

// mode_ is 0 for no proxy, 1 for automatic and 2 for manual; validate and shown_proxy depend on
// the same numbers.
void ProxySettingController::disableProxy() {
    mode_ = 0;
    validate();
}

void ProxySettingController::enableAutoProxy() {
    mode_ = 1;
    validate();
}

void ProxySettingController::enableManualProxy() {
    mode_ = 2;
    validate();
}

void ProxySettingController::setProtocol(int index) {
    protocol_ = index;
    validate();
}

// Keeps the text both whole and split, because the protocol may change after the address is typed
// and shown_proxy picks the form that fits it.
void ProxySettingController::setServerAddress(QString address) {
    server_text_ = address;
    // Even an empty text gives one empty part, so first() is valid. "host:8080" gives host and
    // 8080, while "host" and "host:abc" give port 0. With more than one colon the host is the
    // first part and the port is read from the last.
    const QStringList parts = address.split(':', Qt::KeepEmptyParts);
    host_ = parts.first();
    port_ = 0;
    if (parts.size() >= 2) {
        bool ok = false;
        const unsigned port = parts.last().toUInt(&ok, 10);
        // No port number is larger; a larger one reads as missing, like any other non-number.
        port_ = ok && port <= 65535 ? port : 0;
    }
    validate();
}

void ProxySettingController::setUsername(QString username) {
    user_ = username;
    validate();
}

void ProxySettingController::setPassword(QString password) {
    password_ = password;
    validate();
}

void ProxySettingController::enableAuthentification(bool enabled) {
    authentication_ = enabled;
    validate();
}

// proxyauto counts only while useproxy is set; a record with useproxy false shows as no proxy
// whatever else it holds.
void ProxySettingController::initConfig() {
    const proxyconfig& proxy = working_->proxy;
    if (!proxy.useproxy)
        emit proxyDisabled();
    else if (proxy.proxyauto)
        emit autoProxyEnabled();
    else
        emit manualProxyEnabled(proxy.type, QString::fromStdString(proxy.host), static_cast<uint>(proxy.port),
                                QString::fromStdString(proxy.user), QString::fromStdString(proxy.password));
}

// Starts from a fresh record and fills in what the mode uses. Host, port, type and credentials
// therefore keep their defaults outside manual mode, and the credentials also do while
// authentication is off, even if text is still in the fields.
proxyconfig ProxySettingController::shown_proxy() const {
    proxyconfig proxy;
    switch (mode_) {
    case 1:
        proxy.useproxy = true;
        proxy.proxyauto = true;
        break;
    case 2:
        proxy.useproxy = true;
        // A script address contains a colon after its scheme, so host_ would hold just the scheme;
        // the whole text is used instead.
        proxy.host = (protocol_ == proxy_pac ? server_text_ : host_).toStdString();
        // A script gets port 0 even when the text ends in a colon and a number that
        // setServerAddress read as a port.
        proxy.port = protocol_ == proxy_pac ? 0 : static_cast<std::int32_t>(port_);
        proxy.type = protocol_;
        if (authentication_) {
            proxy.user = user_.toStdString();
            proxy.password = password_.toStdString();
        }
        break;
    default: break;
    }
    return proxy;
}

// The record is written before saved is emitted, so listeners that read it find the new values.
void ProxySettingController::saveChanges() {
    working_->proxy = shown_proxy();
    emit saved();
    // When the page stays open, validate compares the fields with the record just written and,
    // finding them equal, disables Save until the next change.
    if (closes_on_save_)
        emit closed();
    else
        validate();
}
