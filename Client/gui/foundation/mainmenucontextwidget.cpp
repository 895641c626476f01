#include "gui/foundation/mainmenucontextwidget.h"

#include "api/profile_picture.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

namespace {

constexpr int entry_height = 32;

QPushButton* menu_entry(const char* name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setMaximumHeight(entry_height);
    button->setMinimumHeight(entry_height);
    button->setProperty("class", QStringLiteral("Menu"));
    return button;
}

}  // namespace

QPixmap initials_avatar(const QString& initials, const QFont& base, int disc_offset, int disc_size, int points) {
    QPixmap pixmap(300, 300);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QRect(disc_offset, disc_offset, disc_size, disc_size));
    QFont font = base;
    font.setFamily(QStringLiteral("Nunito sans"));
    font.setPointSize(points);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, initials);
    return pixmap;
}

MainMenuContextWidget::MainMenuContextWidget(QWidget* parent) : CustomWidget(parent) {
    setObjectName(QStringLiteral("MainMenuContextWidget"));
    setProperty("class", QStringLiteral("ContextMenu"));
    // The identity row, its separator and five entries of 32.
    resize(216, 226);
    setMinimumSize(216, 65);
    setMaximumSize(216, 226);
    setContextMenuPolicy(Qt::CustomContextMenu);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_3"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* main_frame = new QFrame(this);
    main_frame->setObjectName(QStringLiteral("mainFrame"));
    main_frame->setFrameShape(QFrame::NoFrame);
    outer->addWidget(main_frame);
    auto* column = new QVBoxLayout(main_frame);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto* identity = new QFrame(main_frame);
    identity->setObjectName(QStringLiteral("frame"));
    identity->setMaximumHeight(65);
    identity->setFrameShape(QFrame::NoFrame);
    auto* identity_row = new QHBoxLayout(identity);
    identity_row->setObjectName(QStringLiteral("horizontalLayout"));
    identity_row->setSpacing(8);
    identity_row->setContentsMargins(9, 9, 9, 9);
    identity_row->setSizeConstraint(QLayout::SetMinimumSize);
    icon_ = new QLabel(identity);
    icon_->setObjectName(QStringLiteral("icon"));
    // Square, at the avatar's own size: the row is taller than wide for it, and a stretched
    // picture would show the round avatar as an ellipse.
    icon_->setFixedSize(40, 40);
    icon_->setProperty("class", QStringLiteral("Heading2"));
    icon_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    icon_->setScaledContents(true);
    identity_row->addWidget(icon_);
    auto* names = new QVBoxLayout();
    names->setObjectName(QStringLiteral("verticalLayout_2"));
    names->setSpacing(2);
    name_ = new QLabel(identity);
    name_->setObjectName(QStringLiteral("name"));
    name_->setProperty("class", QStringLiteral("Body"));
    name_->setTextFormat(Qt::PlainText);
    mail_ = new QLabel(identity);
    mail_->setObjectName(QStringLiteral("mail"));
    mail_->setProperty("class", QStringLiteral("Body2_light"));
    mail_->setTextFormat(Qt::PlainText);
    names->addWidget(name_);
    names->addWidget(mail_);
    identity_row->addLayout(names, 1);
    column->addWidget(identity);

    auto* separator = new QFrame(main_frame);
    separator->setObjectName(QStringLiteral("frame_2"));
    separator->setFrameShape(QFrame::HLine);
    separator->setMaximumHeight(1);
    separator->setStyleSheet(QStringLiteral("color: #ECECEC;"));
    column->addWidget(separator);

    pause_ = menu_entry("pauseBtn", main_frame);
    auto* settings = menu_entry("settingsBtn", main_frame);
    errors_ = menu_entry("errorsBtn", main_frame);
    help_ = menu_entry("helpBtn", main_frame);
    auto* quit = menu_entry("quitBtn", main_frame);
    for (QPushButton* entry : {pause_, settings, errors_, help_, quit}) column->addWidget(entry);

    setGraphicsEffect(QtMiscMethods::dropShadow(0, 1, 8, 128, 128, 128, 255));
    icon_->setPixmap(QPixmap::fromImage(round_profile_picture())
                         .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pause_->setText(gui_text("MAIN_MENU_PAUSE"));
    settings->setText(gui_text("MAIN_MENU_SETTINGS"));
    errors_->setText(gui_text("MAIN_MENU_ERRORS"));
    help_->setText(gui_text("MAIN_MENU_HELP"));
    quit->setText(gui_text("MAIN_MENU_QUIT"));
    connect(pause_, &QPushButton::clicked, this, &MainMenuContextWidget::onPauseButtonClicked);
    connect(settings, &QPushButton::clicked, this, &MainMenuContextWidget::settingButtonClicked);
    connect(errors_, &QPushButton::clicked, this, &MainMenuContextWidget::errorsButtonClicked);
    connect(help_, &QPushButton::clicked, this, &MainMenuContextWidget::helpButtonClicked);
    connect(quit, &QPushButton::clicked, this, &MainMenuContextWidget::quitButtonClicked);
}

void MainMenuContextWidget::setHelpOffered(bool offered) {
    if (offered == !help_->isHidden()) return;
    help_->setVisible(offered);
    // The panel fits its entries, one of 32 more or less.
    const int height = maximumHeight() + (offered ? entry_height : -entry_height);
    setMaximumHeight(height);
    resize(width(), height);
}

void MainMenuContextWidget::onPauseButtonClicked() {
    const bool was_paused = paused_;
    paused_ = !paused_;
    pause_->setText(gui_text(was_paused ? "MAIN_MENU_PAUSE" : "MAIN_MENU_RESUME"));
    emit pauseButtonClicked();
}

void MainMenuContextWidget::setIdentity(const QString& name, const QString& mail) {
    name_->setText(name);
    mail_->setText(mail);
}

void MainMenuContextWidget::setInitialsAvatar(const QString& initials) {
    if (has_profile_picture()) return;
    icon_->setPixmap(
        initials_avatar(initials, font(), 22, 255, 60).scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void MainMenuContextWidget::resetPauseButton() {
    pause_->setText(gui_text("MAIN_MENU_PAUSE"));
    paused_ = false;
}

void MainMenuContextWidget::setPausedEntry() {
    pause_->setText(gui_text("MAIN_MENU_RESUME"));
    paused_ = true;
}
