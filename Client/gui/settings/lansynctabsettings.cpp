/*
 * Builds the LAN sharing page and translates between its controls and a settings record.
 * setLanSyncSettings spreads a record over the controls and lanSyncSettings puts one together from
 * them; the port only passes through port_. The single status number corresponds to the enable box
 * and the receive or send choice taken together. refresh_controls brings the enabled states and
 * the error mark back in line after a change of the enable box, the multicast choice or the
 * address.
 */
#include "gui/settings/lansynctabsettings.h"

#include "core/constants.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/style_state.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace {

// Status values of the LAN settings: off, on and receiving only, on and also serving.
constexpr std::int32_t lan_off = 1;
constexpr std::int32_t lan_receive_only = 2;
constexpr std::int32_t lan_serve = 3;

// The size the dialog's style gives "Body" texts.
constexpr int body_pixel_size = 13;

// Hands the widget back with its own type, so a control can be created, named and classed in one
// expression. The class property is what the dialog's style goes by, and it is set before the
// widget is first shown.
template <class Widget>
Widget* body(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("class", "Body");
    return widget;
}

QLabel* text_label(QWidget* parent, const char* name, const char* key) {
    auto* label = body(new QLabel(gui_text(key), parent), name);
    // Keeps Qt from reading a translated text as rich text, so any markup in it would show as
    // typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The captions of the two option groups line up: each is as wide as the widest of the three.
int caption_width(const QWidget* page) {
    // The labels do not exist yet when the width is needed, so the texts are measured with the
    // page's font at the size the style will give them.
    QFont font = page->font();
    font.setPixelSize(body_pixel_size);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const char* key : {"TL_GUI_LAN_MODE", "TL_GUI_LAN_TYPE", "TL_GUI_LAN_MULTICAST_ADDRESS"})
        widest = std::max(widest, metrics.horizontalAdvance(gui_text(key)));
    return widest + 12;
}

QGridLayout* option_grid(QWidget* options, int first_column_width) {
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnMinimumWidth(0, first_column_width);
    // Column 3 holds no widget and takes all the spare width, which keeps the caption and the two
    // choices together on the left.
    grid->setColumnStretch(3, 1);
    return grid;
}

}  // namespace

// Text that does not parse, the empty text included, gives an address of unknown protocol and so
// false. An IPv6 multicast group fails the protocol test, and an IPv4 address passes only if its
// first number is 224 to 239.
bool is_lan_multicast_group(const QString& address) {
    const QHostAddress group(address.trimmed());
    return group.protocol() == QAbstractSocket::IPv4Protocol && group.isMulticast();
}

LanSyncTabSettings::LanSyncTabSettings(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LanSyncTabSettings"));
    resize(400, 300);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(10);
    outer->setContentsMargins(32, 16, 32, 16);

    enable_ = body(new QCheckBox(gui_text("TL_GUI_LAN_ACTIVATE"), this), "cbLanActivate");
    outer->addWidget(enable_);

    auto* note = new QFrame(this);
    note->setObjectName(QStringLiteral("note"));
    note->setStyleSheet(QStringLiteral("background: #F6F6F6;"));
    auto* note_layout = new QVBoxLayout(note);
    note_layout->setContentsMargins(8, 10, 8, 10);
    note_layout->setSpacing(6);
    description_ = text_label(note, "lLanDescription", "TL_GUI_LAN_DESCRIPTION");
    description_->setWordWrap(true);
    note_layout->addWidget(description_);
    // Blocks go to every device of the group: the user must know before turning it on.
    network_read_warning_ = text_label(note, "lLanNetworkReadWarning", "TL_GUI_LAN_NETWORK_READ_WARNING");
    network_read_warning_->setWordWrap(true);
    // Replaces the class set by text_label, so the word Body has to be repeated here.
    network_read_warning_->setProperty("class", "Body Bold");
    note_layout->addWidget(network_read_warning_);
    outer->addWidget(note);

    options_button_ = new QPushButton(gui_text("TL_GUI_LAN_OPTIONS"), this);
    options_button_->setObjectName(QStringLiteral("bLanOptions"));
    options_button_->setProperty("class", "Button secondary small");
    outer->addWidget(options_button_, 0, Qt::AlignLeft);

    const int captions = caption_width(this);
    mode_options_ = new QWidget(this);
    mode_options_->setObjectName(QStringLiteral("wLanMode"));
    QGridLayout* modes = option_grid(mode_options_, captions);
    modes->addWidget(text_label(mode_options_, "lLanMode", "TL_GUI_LAN_MODE"), 0, 0);
    receive_only_ = body(new QRadioButton(gui_text("TL_GUI_LAN_RECEIVE"), mode_options_), "rbLanReceive");
    receive_only_->setToolTip(gui_text("TL_GUI_LAN_RECEIVE_TOOLTIP"));
    send_receive_ = body(new QRadioButton(gui_text("TL_GUI_LAN_SEND_RECEIVE"), mode_options_), "rbLanSendReceive");
    send_receive_->setToolTip(gui_text("TL_GUI_LAN_SEND_RECEIVE_TOOLTIP"));
    modes->addWidget(receive_only_, 0, 1);
    modes->addWidget(send_receive_, 0, 2);
    outer->addWidget(mode_options_);

    type_options_ = new QWidget(this);
    type_options_->setObjectName(QStringLiteral("wLanType"));
    QGridLayout* types = option_grid(type_options_, captions);
    types->addWidget(text_label(type_options_, "lLanType", "TL_GUI_LAN_TYPE"), 0, 0);
    multicast_ = body(new QRadioButton(gui_text("TL_GUI_LAN_MULTICAST"), type_options_), "rbLanMulticast");
    broadcast_ = body(new QRadioButton(gui_text("TL_GUI_LAN_BROADCAST"), type_options_), "rbLanBroadcast");
    types->addWidget(multicast_, 0, 1);
    types->addWidget(broadcast_, 0, 2);
    address_caption_ = text_label(type_options_, "lLanAddress", "TL_GUI_LAN_MULTICAST_ADDRESS");
    types->addWidget(address_caption_, 1, 0);
    address_ = new QLineEdit(type_options_);
    address_->setObjectName(QStringLiteral("leLanAddress"));
    address_->setProperty("class", "LineInput small");
    address_->setMaximumWidth(160);
    types->addWidget(address_, 1, 1, 1, 2);
    outer->addWidget(type_options_);
    // Takes the leftover height, so the rows stay at the top whether the options are hidden or
    // shown.
    outer->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The two pairs of choices sit in different widgets: each pair gets its own group.
    auto* mode_group = new QButtonGroup(this);
    mode_group->addButton(receive_only_);
    mode_group->addButton(send_receive_);
    auto* type_group = new QButtonGroup(this);
    type_group->addButton(multicast_);
    type_group->addButton(broadcast_);

    mode_options_->hide();
    type_options_->hide();
    // Gives every control a definite state before anyone reads the page. The signals are connected
    // afterwards, so refresh_controls runs once here and not for each control.
    setLanSyncSettings(lansyncconfig());

    connect(enable_, &QCheckBox::toggled, this, &LanSyncTabSettings::refresh_controls);
    connect(multicast_, &QRadioButton::toggled, this, &LanSyncTabSettings::refresh_controls);
    connect(address_, &QLineEdit::textChanged, this, &LanSyncTabSettings::refresh_controls);
    connect(options_button_, &QPushButton::clicked, this, &LanSyncTabSettings::optionsButtonClicked);
}

// On a connected page each control that changes sends its signal at once, before port_ is set, so
// a listener reading the page then would get the previous port. A status other than 1 to 3 shows
// as on and receiving only.
void LanSyncTabSettings::setLanSyncSettings(const lansyncconfig& settings) {
    enable_->setChecked(settings.lansyncstatus != lan_off);
    (settings.lansyncstatus == lan_serve ? send_receive_ : receive_only_)->setChecked(true);
    (settings.usemulticast ? multicast_ : broadcast_)->setChecked(true);
    // A record without an address shows the default group, so the field does not start out marked
    // as an error.
    address_->setText(QString::fromStdString(settings.multicastaddress.empty() ? LAN_MULTICAST_GROUP
                                                                                 : settings.multicastaddress));
    port_ = settings.lansyncport;
    // Needed even with the signals connected, as a control that already had its value sends none.
    refresh_controls();
}

LanSyncSettings LanSyncTabSettings::lanSyncSettings() const {
    LanSyncSettings settings = lansyncconfig();
    // Box off gives 1 whichever choice is made; box on gives 3 with send_receive_ chosen and 2
    // otherwise. The choice is not kept in a 1, so such a record loads with receiving only chosen.
    settings.lansyncstatus =
        !enable_->isChecked() ? lan_off : (send_receive_->isChecked() ? lan_serve : lan_receive_only);
    settings.usemulticast = multicast_->isChecked();
    // The text is handed on even when it names no multicast group; LanSettingController decides
    // whether to take it.
    settings.multicastaddress = address_->text().trimmed().toStdString();
    settings.lansyncport = port_;
    return settings;
}

// With broadcast chosen the address is not used, so any text counts as valid.
bool LanSyncTabSettings::hasValidAddress() const {
    return !multicast_->isChecked() || is_lan_multicast_group(address_->text());
}

void LanSyncTabSettings::refresh_controls() {
    const bool on = enable_->isChecked();
    options_button_->setEnabled(on);
    mode_options_->setEnabled(on);
    type_options_->setEnabled(on);
    // While sharing is off, the disabled parent already disables the address row. Its own state is
    // set again on the way back on, because enabling the parent does not enable a child that was
    // disabled by itself.
    if (on) {
        address_caption_->setEnabled(multicast_->isChecked());
        address_->setEnabled(multicast_->isChecked());
    }
    // The mark follows hasValidAddress, so choosing broadcast clears it even if the text stays as
    // it was.
    set_style_state(address_, "InputError", hasValidAddress() ? QStringLiteral("false") : QStringLiteral("true"));
    repolish(address_caption_);
}

// Works one way: the button hides itself and nothing on the page brings it back, so the options
// stay visible, also after another setLanSyncSettings.
void LanSyncTabSettings::optionsButtonClicked() {
    type_options_->show();
    mode_options_->show();
    options_button_->hide();
}
