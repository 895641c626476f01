/*
 * Shows a short message in a frameless window that fades in, waits and fades out. show() and
 * hide() both pass through setVisible, which starts the animation timer; animationEffect then
 * moves the opacity one step per tick. The end of the fade-in can arm the hide timer, whose
 * timeout runs hideEffect and so starts the fade-out, and the window is really hidden only when
 * that ends. The type given at construction selects the text, the length of the wait and what a
 * click does.
 */
#include "gui/messages/tessalynotification.h"

#include "core/genericcontainer.h"
#include "core/launching.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "filesystem/genericfilesystem.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/messages/legacy_popup_placement.h"
#include "gui/messages/messages_resources.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// From 0 it takes 19 steps to pass 0.94, about 380 ms; the fade-out takes about as long.
constexpr int fade_step_ms = 20;
constexpr double fade_step = 0.05;

// For one updated file only the file name is shown, while text_ keeps the full path for the click.
// The two error types ignore the caller's text, and an unknown type gives an empty string.
std::string text_for(int type, const std::string& text) {
    translations* catalogue = translations::instance();
    switch (type) {
    case TessalyNotification::file_updated:
        return catalogue->tr("TL_GUI_NOTIFICATION_PATH_UPDATE", genericfilesystem::file_name_utf8(text));
    case TessalyNotification::files_updated:
        return catalogue->tr("TL_GUI_NOTIFICATION_PATHS_UPDATE", text);
    case TessalyNotification::free_text:
    case TessalyNotification::helper_update:
        return text;
    case TessalyNotification::error:
        return catalogue->tr("TL_GUI_NOTIFICATION_GENERIC_ERROR");
    case TessalyNotification::remote_right:
        return catalogue->tr("TL_GUI_NOTIFICATION_REMOTE_RIGHT_ERROR");
    default:
        return std::string();
    }
}

QPushButton* link_button(QWidget* parent, const char* name, const char* key) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    // A copy, so the underline and the smaller size stay with this button.
    QFont font = AppFonts::instance()->semilight10();
    font.setUnderline(true);
    font.setPointSize(font.pointSize() - 1);
    button->setFont(font);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setGeometry(0, 0, 85, 15);
    button->setStyleSheet(QStringLiteral("color: white; border: none; background: transparent;"));
    button->setText(QString::fromStdString(translations::instance()->tr(key)));
    return button;
}

}  // namespace

TessalyNotification::TessalyNotification(std::string text, int type, bool hideLinks, QWidget* parent)
    : QDialog(parent), type_(type), text_(std::move(text)), hide_links_(hideLinks),
      animation_timer_(new QTimer()), hide_timer_(new QTimer()) {
    // The order matters: the resources are registered before buildForm loads its images, and
    // buildForm creates the label that takes the text. adjustSize then fits the window to that
    // text.
    register_messages_resources();
    buildForm();
    // Plain text: a file name or a caller's text is never read as markup.
    text_label_->setText(QString::fromStdString(text_for(type_, text_)));
    adjustSize();
    findChild<QWidget*>(QStringLiteral("NotificationTransparentBlackBackground"))
        ->setStyleSheet(QStringLiteral(
            "QWidget#NotificationTransparentBlackBackground { background-color : rgba(35,31,32, 210); }"));

    hide_timer_->setSingleShot(true);
    connect(animation_timer_, &QTimer::timeout, this, &TessalyNotification::animationEffect);
    connect(hide_timer_, &QTimer::timeout, this, &TessalyNotification::hideEffect);
}

// The timers were created without a parent, so Qt does not delete them with the dialog.
TessalyNotification::~TessalyNotification() {
    delete animation_timer_;
    delete hide_timer_;
}

void TessalyNotification::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TessalyNotification"));
    resize(430, 16);
    // No title of its own: the desktop names the product.
    setWindowTitle(QString());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("NotificationTransparentBlackBackground"));
    background->setAttribute(Qt::WA_StyledBackground, true);
    background->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 10, 0, 0, 0, 170));
    outer->addWidget(background);

    auto* grid = new QGridLayout(background);
    grid->setContentsMargins(7, 5, 6, hide_links_ ? 5 : 12);
    grid->setVerticalSpacing(1);
    grid->setHorizontalSpacing(6);

    auto* logo = new QLabel(background);
    logo->setObjectName(QStringLiteral("NotificationTitleIcon"));
    logo->setFixedSize(26, 26);
    logo->setScaledContents(true);
    // The explicit format has the image read as SVG although the resource name ends in .png.
    logo->setPixmap(QPixmap(QStringLiteral(":/tessaly-logo.png"), "SVG"));
    grid->addWidget(logo, 0, 0, Qt::AlignTop);

    auto* title = new QLabel(background);
    title->setObjectName(QStringLiteral("NotificationTitle"));
    QFont title_font = AppFonts::instance()->semilight10();
    title_font.setWeight(75);
    title->setFont(title_font);
    title->setText(QStringLiteral("Tessaly"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title->setMinimumSize(10, 26);
    title->setMaximumSize(340, 26);
    title->setStyleSheet(QStringLiteral("color: white;"));
    grid->addWidget(title, 0, 1, 1, 2, Qt::AlignTop);

    auto* close = new QPushButton(background);
    close->setObjectName(QStringLiteral("NotificationCloseButton"));
    close->setIcon(QIcon(QPixmap(QStringLiteral(":/close-button.png"), "SVG")));
    close->setIconSize(QSize(15, 15));
    close->setFlat(true);
    close->setFixedSize(20, 20);
    close->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(close, 0, 3, Qt::AlignRight | Qt::AlignTop);

    text_label_ = new QLabel(background);
    text_label_->setObjectName(QStringLiteral("NotificationText"));
    text_label_->setFont(AppFonts::instance()->semilight10());
    text_label_->setTextFormat(Qt::PlainText);
    text_label_->setWordWrap(true);
    text_label_->setFixedWidth(340);
    text_label_->setMinimumHeight(30);
    text_label_->setMaximumHeight(5000);
    text_label_->setStyleSheet(QStringLiteral("color: white;"));
    grid->addWidget(text_label_, 1, 1, 1, 2);

    // Despite its name, hide_links_ set to true adds the links that hide notifications. The three
    // durations stay hidden until the first link is clicked; 1 and 4 are hours, 0 stands for
    // permanently.
    if (hide_links_) {
        auto* links = new QHBoxLayout();
        links->setSpacing(8);
        hide_text_ = link_button(background, "NotificationHideText", "TL_GUI_HIDE_NOTIFICATION");
        hide_one_hour_ = link_button(background, "NotificationHideOneHour", "TL_GUI_HIDE_NOTIF_ONE_HOUR");
        hide_four_hours_ = link_button(background, "NotificationHideFourHours", "TL_GUI_HIDE_NOTIF_FOURS_HOURS");
        hide_forever_ = link_button(background, "NotificationHideForever", "TL_GUI_HIDE_NOTIF_PERMANENTLY");
        for (QPushButton* b : {hide_text_, hide_one_hour_, hide_four_hours_, hide_forever_}) links->addWidget(b);
        hide_one_hour_->hide();
        hide_four_hours_->hide();
        hide_forever_->hide();
        grid->addLayout(links, 2, 0, 1, 4, Qt::AlignRight | Qt::AlignBottom);
        connect(hide_text_, &QPushButton::clicked, this, &TessalyNotification::hide_button_clicked);
        connect(hide_one_hour_, &QPushButton::clicked, this, [this] { hide_notification_clicked(1); });
        connect(hide_four_hours_, &QPushButton::clicked, this, [this] { hide_notification_clicked(4); });
        connect(hide_forever_, &QPushButton::clicked, this, [this] { hide_notification_clicked(0); });
    }

    setAttribute(Qt::WA_TranslucentBackground);
    // Keeps the pop-up from taking the focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setMinimumSize(430, 70);
    setMaximumSize(430, 400);

    connect(close, &QPushButton::clicked, this, &TessalyNotification::hideEffect);
}

// Takes effect at the next place(), so a pop-up already on screen does not move.
void TessalyNotification::setAnchor(const QRect& anchor) { anchor_ = anchor; }

void TessalyNotification::clearAnchor() { anchor_.reset(); }

void TessalyNotification::scheduleHide(int ms) {
    hide_timer_->setInterval(ms);
    hide_timer_->start();
}

bool TessalyNotification::isFading() const { return animation_timer_->isActive(); }

// Uses the screen under the window's current centre, or the primary one when that point lies on
// none. False means that no screen or no position was found, and the window has not moved.
bool TessalyNotification::place() {
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QRect full = screen->geometry();
    const taskbar_band band = taskbar_band_for(full, screen->availableGeometry());
    const std::optional<QPoint> corner = legacy_popup_position(full, band, size(), anchor_);
    if (!corner) return false;
    move(*corner);
    return true;
}

void TessalyNotification::setVisible(bool visible) {
    if (visible) {
        if (!place()) {
            deferred_ = true;
            return;
        }
        deferred_ = false;
        if (!opacity_effect_) opacity_effect_ = new QGraphicsOpacityEffect(this);
        // Zeroed before the window is shown, otherwise it could flash up opaque before the first
        // tick.
        opacity_ = 0;
        opacity_effect_->setOpacity(0);
        setGraphicsEffect(opacity_effect_);
        QDialog::setVisible(true);
        fading_in_ = true;
    } else {
        if (!QDialog::isVisible()) {
            QDialog::setVisible(false);
            return;
        }
        // Stays visible until the fade has ended.
        fading_in_ = false;
    }
    // One timer serves both directions. A hide during the fade-in turns round at the opacity
    // reached, say 0.5, whereas a show restarts from 0.
    animation_timer_->start(fade_step_ms);
}

void TessalyNotification::animationEffect() {
    opacity_ += fading_in_ ? fade_step : -fade_step;
    if (opacity_effect_) {
        opacity_effect_->setOpacity(qBound(0.0, opacity_, 1.0));
        setGraphicsEffect(opacity_effect_);
    }
    // The threshold lies below 0.95, so rounding cannot cost an extra step: 18 steps give about
    // 0.90, 19 about 0.95, where the opacity then stays.
    if (fading_in_ && opacity_ >= 0.94) {
        animation_timer_->stop();
        // An error gets no countdown here; leaveEvent does start one for it once the pointer has
        // passed over the window.
        if (type_ != error) scheduleHide(type_ == helper_update ? 20000 : 10000);
    } else if (!fading_in_ && opacity_ <= 0) {
        animation_timer_->stop();
        // A countdown still pending would run hideEffect on the hidden window and emit
        // aboutToClosed. The base call below is needed because the class's own setVisible(false)
        // would start the fade timer once more.
        hide_timer_->stop();
        QDialog::setVisible(false);
    }
}

// Used by the close button and the countdown. A click on the window and the duration links call
// hide() directly, without emitting aboutToClosed.
void TessalyNotification::hideEffect() {
    emit aboutToClosed();
    hide();
}

// Entering stops a running countdown, except for helper_update. During the fade-in none runs yet,
// so entering then does not hold back the one that follows.
void TessalyNotification::enterEvent(QEvent* event) {
    if (hide_timer_->isActive() && type_ != helper_update) hide_timer_->stop();
    QDialog::enterEvent(event);
}

void TessalyNotification::leaveEvent(QEvent* event) {
    // Leaving gives a fresh 5 seconds, whatever was left of the earlier countdown. During a fade
    // none is started here.
    if (!animation_timer_->isActive() && type_ != helper_update) scheduleHide(5000);
    QDialog::leaveEvent(event);
}

void TessalyNotification::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        switch (type_) {
        case file_updated:
            show_in_explorer(text_);
            break;
        case files_updated:
            emit showRecentsTab();
            break;
        case error:
            emit showErrorsTab();
            break;
        case helper_update:
            hide_timer_->stop();
            emit updateDllNotifClicked();
            break;
        default:
            break;
        }
    }
    // Any mouse button closes the window, but only the left one triggers the action. A
    // helper_update stays open, and after a left click it has no countdown left, since leaveEvent
    // does not rearm it.
    if (type_ != helper_update) hide();
}

void TessalyNotification::hide_button_clicked() {
    hide_one_hour_->show();
    hide_four_hours_->show();
    hide_forever_->show();
    hide_text_->hide();
}

void TessalyNotification::hide_notification_clicked(int duration) {
    if (duration != 0) {
        auto message = std::make_unique<msgdispatch::message>();
        // Sends the end time, not the duration: 4 hours is now plus 14400 seconds. The cast makes
        // the multiplication 64-bit.
        message->set(MSG_DIS_NOTIFS, QDateTime::currentDateTime().addSecs(qint64(duration) * 3600));
        msgdispatch::instance()->send(std::move(message));
    } else {
        // A duration of 0 switches the setting off and saves it, so there is no end time to send.
        configurationmanager* holder = configurationmanager::instance();
        holder->set_transfers_notifications(false);
        holder->save();
    }
    hide();
}
