#include "gui/settings/lansynctabsettings.h"

#include "core/constants.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/style_state.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Status values of the LAN settings: off, on and receiving only, on and also serving.
constexpr std::int32_t lan_off = 1;
constexpr std::int32_t lan_receive_only = 2;
constexpr std::int32_t lan_serve = 3;

template <class Widget>
Widget* place(QWidget* parent, const char* name, const QRect& geometry) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    widget->setFont(AppFonts::instance()->semilight10());
    return widget;
}

}  // namespace

LanSyncTabSettings::LanSyncTabSettings(QWidget* parent) : TessalyTabMenuContainer(parent) {
    setObjectName(QStringLiteral("LanSyncTabSettings"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("LanSyncTabSettings", "LanSyncTabSettings"));

    enable_ = place<QCheckBox>(this, "cbLanActivate", QRect(11, 5, 261, 30));
    enable_->setText(gui_text("TL_GUI_LAN_ACTIVATE"));
    description_ = place<QLabel>(this, "lLanDescription", QRect(11, 35, 261, 60));
    description_->setWordWrap(true);
    description_->setText(gui_text("TL_GUI_LAN_DESCRIPTION"));
    // Blocks go to every device of the group: the user must know before turning it on.
    network_read_warning_ = place<QLabel>(this, "lLanNetworkReadWarning", QRect(11, 95, 261, 80));
    network_read_warning_->setWordWrap(true);
    network_read_warning_->setText(gui_text("TL_GUI_LAN_NETWORK_READ_WARNING"));

    mode_options_ = place<QWidget>(this, "wLanMode", QRect(0, 180, 280, 50));
    auto* mode_caption = place<QLabel>(mode_options_, "lLanMode", QRect(11, 0, 80, 20));
    mode_caption->setText(gui_text("TL_GUI_LAN_MODE"));
    receive_only_ = place<QRadioButton>(mode_options_, "rbLanReceive", QRect(95, 0, 180, 20));
    receive_only_->setText(gui_text("TL_GUI_LAN_RECEIVE"));
    receive_only_->setToolTip(gui_text("TL_GUI_LAN_RECEIVE_TOOLTIP"));
    send_receive_ = place<QRadioButton>(mode_options_, "rbLanSendReceive", QRect(95, 22, 180, 20));
    send_receive_->setText(gui_text("TL_GUI_LAN_SEND_RECEIVE"));
    send_receive_->setToolTip(gui_text("TL_GUI_LAN_SEND_RECEIVE_TOOLTIP"));

    type_options_ = place<QWidget>(this, "wLanType", QRect(0, 235, 280, 75));
    auto* type_caption = place<QLabel>(type_options_, "lLanType", QRect(11, 0, 80, 20));
    type_caption->setText(gui_text("TL_GUI_LAN_TYPE"));
    multicast_ = place<QRadioButton>(type_options_, "rbLanMulticast", QRect(95, 0, 180, 20));
    multicast_->setText(gui_text("TL_GUI_LAN_MULTICAST"));
    broadcast_ = place<QRadioButton>(type_options_, "rbLanBroadcast", QRect(95, 22, 180, 20));
    broadcast_->setText(gui_text("TL_GUI_LAN_BROADCAST"));
    address_caption_ = place<QLabel>(type_options_, "lLanAddress", QRect(11, 47, 80, 20));
    address_caption_->setText(gui_text("TL_GUI_LAN_MULTICAST_ADDRESS"));
    address_ = place<QLineEdit>(type_options_, "leLanAddress", QRect(95, 47, 150, 20));

    options_button_ = place<QPushButton>(this, "bLanOptions", QRect(11, 180, 200, 20));
    options_button_->setText(gui_text("TL_GUI_LAN_OPTIONS"));
    options_button_->setFlat(true);

    // The two pairs of choices sit in different widgets: each pair gets its own group.
    auto* modes = new QButtonGroup(this);
    modes->addButton(receive_only_);
    modes->addButton(send_receive_);
    auto* types = new QButtonGroup(this);
    types->addButton(multicast_);
    types->addButton(broadcast_);

    mode_options_->hide();
    type_options_->hide();
    setLanSyncSettings(lansyncconfig());

    connect(enable_, &QCheckBox::toggled, this, &LanSyncTabSettings::refresh_controls);
    connect(multicast_, &QRadioButton::toggled, this, &LanSyncTabSettings::refresh_controls);
    connect(address_, &QLineEdit::textChanged, this, &LanSyncTabSettings::refresh_controls);
    connect(options_button_, &QPushButton::clicked, this, &LanSyncTabSettings::optionsButtonClicked);
}

void LanSyncTabSettings::setLanSyncSettings(const lansyncconfig& settings) {
    enable_->setChecked(settings.lansyncstatus != lan_off);
    (settings.lansyncstatus == lan_serve ? send_receive_ : receive_only_)->setChecked(true);
    (settings.usemulticast ? multicast_ : broadcast_)->setChecked(true);
    address_->setText(QString::fromStdString(settings.multicastaddress.empty() ? LAN_MULTICAST_GROUP
                                                                                 : settings.multicastaddress));
    port_ = settings.lansyncport;
    refresh_controls();
}

LanSyncSettings LanSyncTabSettings::lanSyncSettings() const {
    LanSyncSettings settings = lansyncconfig();
    settings.lansyncstatus =
        !enable_->isChecked() ? lan_off : (send_receive_->isChecked() ? lan_serve : lan_receive_only);
    settings.usemulticast = multicast_->isChecked();
    settings.multicastaddress = address_->text().trimmed().toStdString();
    settings.lansyncport = port_;
    return settings;
}

bool LanSyncTabSettings::hasValidAddress() const {
    if (!multicast_->isChecked()) return true;
    const QHostAddress group(address_->text().trimmed());
    return group.protocol() == QAbstractSocket::IPv4Protocol && group.isMulticast();
}

void LanSyncTabSettings::refresh_controls() {
    const bool on = enable_->isChecked();
    options_button_->setEnabled(on);
    mode_options_->setEnabled(on);
    type_options_->setEnabled(on);
    if (on) {
        address_caption_->setEnabled(multicast_->isChecked());
        address_->setEnabled(multicast_->isChecked());
    }
    set_style_state(address_, "InputError", hasValidAddress() ? QStringLiteral("false") : QStringLiteral("true"));
    repolish(address_caption_);
}

void LanSyncTabSettings::optionsButtonClicked() {
    type_options_->show();
    mode_options_->show();
    options_button_->hide();
}
