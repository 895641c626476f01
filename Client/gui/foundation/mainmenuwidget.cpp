#include "gui/foundation/mainmenuwidget.h"

#include "api/profile_picture.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/mainmenucontextwidget.h"
#include "gui/foundation/transferdelegate.h"
#include "gui/foundation/transferitem.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include <cstdio>

namespace {

void diagnostic(const char* what, const QString& path, const char* why) {
    std::printf("%s '%s' %s\n", what, path.toUtf8().constData(), why);
    std::fflush(stdout);
}

QPushButton* header_button(const char* name, const char* icon, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(30, 30));
    button->setFlat(true);
    button->setProperty("class", QStringLiteral("Tab"));
    return button;
}

}  // namespace

MainMenuWidget::MainMenuWidget(QWidget* parent) : CustomWidget(parent) {
    buildForm();
    context_ = new MainMenuContextWidget(this);
    context_->hide();
    user_button_->setIcon(QIcon(QPixmap::fromImage(round_profile_picture())));

    connect(user_button_, &QPushButton::clicked, this, &MainMenuWidget::displayContextMenu, Qt::QueuedConnection);
    connect(folder_button_, &QPushButton::clicked, this, &MainMenuWidget::folderButtonClicked);
    connect(context_, &MainMenuContextWidget::pauseButtonClicked, this, &MainMenuWidget::pauseToggled);
    connect(context_, &MainMenuContextWidget::settingButtonClicked, this, &MainMenuWidget::settingMenuClicked);
    connect(context_, &MainMenuContextWidget::errorsButtonClicked, this, &MainMenuWidget::errorsMenuClicked);
    connect(context_, &MainMenuContextWidget::helpButtonClicked, this, &MainMenuWidget::helpMenuClicked);
    connect(context_, &MainMenuContextWidget::quitButtonClicked, this, &MainMenuWidget::quitMenuClicked);
    connect(banner_button_, &QToolButton::clicked, this, &MainMenuWidget::pauseToggled);
    connect(try_now_button_, &QToolButton::clicked, this, &MainMenuWidget::tryNowClicked);
    connect(see_why_button_, &QToolButton::clicked, this, &MainMenuWidget::errorsMenuClicked);

    delegate_ = new TransferDelegate(this);
    model_ = new QStandardItemModel(this);
    list_->setItemDelegate(delegate_);
    list_->setModel(model_);
    connect(list_, &QListView::clicked, this, &MainMenuWidget::onItemClicked);
    for (int i = 0; i < row_count; ++i) {
        auto* row = new TransferItem();
        pool_.append(row);
        model_->appendRow(row);
        row->hideRow();
    }
}

void MainMenuWidget::buildForm() {
    setObjectName(QStringLiteral("MainMenuWidget"));
    resize(360, 512);
    auto* page = new QVBoxLayout(this);
    page->setObjectName(QStringLiteral("verticalLayout_2"));
    page->setSpacing(0);
    page->setContentsMargins(0, 0, 0, 0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("frame"));
    header->setStyleSheet(QStringLiteral("QFrame { border-bottom: 1px solid #ECECEC }"));
    auto* tabs = new QHBoxLayout(header);
    tabs->setObjectName(QStringLiteral("tabLayout"));
    tabs->setSpacing(16);
    tabs->setContentsMargins(16, 13, 16, 13);
    auto* logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("icon"));
    logo->setFixedSize(30, 30);
    logo->setStyleSheet(QStringLiteral("border: none"));
    logo->setPixmap(QPixmap(QStringLiteral(":/icons/logo")));
    logo->setScaledContents(true);
    tabs->addWidget(logo);
    tabs->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    folder_button_ = header_button("folderBtn", ":/icons/folder-active", header);
    user_button_ = header_button("userBtn", ":/icons/user-active", header);
    tabs->addWidget(folder_button_);
    tabs->addWidget(user_button_);
    page->addWidget(header);

    auto* state_line = new QFrame(this);
    state_line->setObjectName(QStringLiteral("frame2"));
    state_line->setMinimumHeight(32);
    state_line->setStyleSheet(QStringLiteral("background: #FCFCFC;"));
    auto* state_row = new QHBoxLayout(state_line);
    state_row->setObjectName(QStringLiteral("horizontalLayout_2"));
    state_row->setContentsMargins(18, 1, 18, 1);
    state_icon_ = new QLabel(state_line);
    state_icon_->setObjectName(QStringLiteral("stateIcon"));
    state_icon_->setFixedSize(20, 20);
    state_icon_->setScaledContents(true);
    state_msg_ = new QLabel(state_line);
    state_msg_->setObjectName(QStringLiteral("stateMsg"));
    state_msg_->setProperty("class", QStringLiteral("Body"));
    state_msg_->setTextFormat(Qt::PlainText);
    // A state that tells why the client cannot work is read whole, on two lines if need be.
    state_msg_->setWordWrap(true);
    try_now_button_ = new QToolButton(state_line);
    try_now_button_->setObjectName(QStringLiteral("tryNowBtn"));
    try_now_button_->setMaximumHeight(30);
    try_now_button_->setProperty("class", QStringLiteral("Button tertiary small"));
    try_now_button_->setText(gui_text("TL_GUI_TRAY_TRY_NOW"));
    try_now_button_->hide();
    state_row->addWidget(state_icon_);
    state_row->addWidget(state_msg_, 1);
    state_row->addWidget(try_now_button_, 0, Qt::AlignVCenter);
    page->addWidget(state_line);

    // What was refused or skipped, by name, under the state line whatever it says; its button
    // opens the error list, which says why and what to do.
    warnings_ = new QFrame(this);
    warnings_->setObjectName(QStringLiteral("warningsFrame"));
    warnings_->setStyleSheet(QStringLiteral("QFrame#warningsFrame { background: #FFF7EE; border-top: 1px solid #F3D2B0; }"));
    auto* warnings_row = new QHBoxLayout(warnings_);
    warnings_row->setContentsMargins(18, 4, 10, 4);
    warning_names_ = new QLabel(warnings_);
    warning_names_->setObjectName(QStringLiteral("warningNames"));
    warning_names_->setProperty("class", QStringLiteral("Body2_light"));
    warning_names_->setTextFormat(Qt::PlainText);
    warning_names_->setWordWrap(true);
    see_why_button_ = new QToolButton(warnings_);
    see_why_button_->setObjectName(QStringLiteral("seeWhyBtn"));
    see_why_button_->setText(gui_text("TL_GUI_TRAY_SEE_WHY"));
    see_why_button_->setMaximumHeight(30);
    see_why_button_->setProperty("class", QStringLiteral("Button tertiary small"));
    warnings_row->addWidget(warning_names_, 1);
    warnings_row->addWidget(see_why_button_, 0, Qt::AlignVCenter);
    page->addWidget(warnings_);
    warnings_->hide();

    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("frame_2"));
    banner_->setMinimumHeight(40);
    // The banner's own look only: its button keeps the button style, not the red top line.
    banner_->setStyleSheet(QStringLiteral("QFrame#frame_2 { background-color: #FEF4F4; border-top: 1px solid #D73F3F; }"));
    banner_->setFrameShape(QFrame::NoFrame);
    banner_->setFrameShadow(QFrame::Raised);
    auto* banner_row = new QHBoxLayout(banner_);
    banner_row->setObjectName(QStringLiteral("horizontalLayout_9"));
    banner_row->setContentsMargins(7, 0, 7, 0);
    banner_button_ = new QToolButton(banner_);
    banner_button_->setObjectName(QStringLiteral("pauseBtn"));
    banner_button_->setMinimumWidth(20);
    // Room for the bold text and the rounded hover box: 24 cut the text's lower edge.
    banner_button_->setMaximumHeight(30);
    banner_button_->setProperty("class", QStringLiteral("Button tertiary small"));
    banner_row->addWidget(banner_button_, 0, Qt::AlignCenter);
    page->addWidget(banner_);
    banner_->hide();

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("listView"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    page->addWidget(list_);
}

void MainMenuWidget::setState(QString icon, QString text) {
    state_icon_path_ = icon;
    state_icon_->setPixmap(QPixmap(icon));
    state_msg_->setText(text);
}

void MainMenuWidget::setTryNowOffered(bool offered) { try_now_button_->setVisible(offered); }
void MainMenuWidget::setWarnings(QString names) {
    warning_names_->setText(names);
    warnings_->setVisible(!names.isEmpty());
}

void MainMenuWidget::updatePauseButtonText(bool paused) {
    if (paused) {
        banner_button_->setText(gui_text("MAIN_MENU_RESUME"));
        banner_->show();
        context_->setPausedEntry();
    } else {
        banner_->hide();
        context_->resetPauseButton();
    }
}

void MainMenuWidget::displayContextMenu() {
    const QRect button = user_button_->geometry();
    const QPoint corner = user_button_->parentWidget()->mapTo(this, QPoint(button.x() + button.width(), button.y() + button.height()));
    context_->move(corner.x() - context_->width(), corner.y());
    context_->setVisible(!context_->isVisible());
    context_->raise();
}

void MainMenuWidget::mousePressEvent(QMouseEvent* event) {
    if (context_->isVisible() && !context_->geometry().contains(event->pos())) context_->hide();
}

void MainMenuWidget::onItemClicked(const QModelIndex& index) {
    const TransferItem* item = transfer_item_at(index);
    if (item && !item->path().isEmpty()) emit itemClicked(item->path());
}

void MainMenuWidget::setUser(const QString& fullName, const QString& email, const QString& userName) {
    if (!fullName.isEmpty()) {
        QString initials;
        if (!has_profile_picture()) {
            for (const QString& part : fullName.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                initials += part.at(0).toUpper();
            user_button_->setIcon(QIcon(initials_avatar(initials, font(), 50, 200, 80)));
        }
        context_->setInitialsAvatar(initials);
        context_->nameLabel()->setText(fullName);
    } else {
        context_->nameLabel()->setText(userName);
    }
    context_->mailLabel()->setText(email);
}

TransferItem* MainMenuWidget::rowOf(const QString& path) const {
    for (const auto* map : {&pending_, &active_}) {
        const auto found = map->constFind(path);
        if (found != map->constEnd() && *found) return (*found)->row;
    }
    for (const entry_ptr& entry : finished_)
        if (entry->path == path) return entry->row;
    return nullptr;
}

void MainMenuWidget::addTransfer(QString path, bool isDownload) {
    if (pending_.contains(path)) return;
    auto entry = entry_ptr::create();
    entry->path = path;
    entry->isDownload = isDownload;
    pending_.insert(path, entry);
    if (!pool_.isEmpty()) bindRow(entry, pool_.takeFirst());
}

void MainMenuWidget::updateTransferSize(QString path, qulonglong totalBytes) {
    if (!pending_.contains(path)) {
        diagnostic("update size error", path, "unknown");
        return;
    }
    const entry_ptr entry = pending_.take(path);
    if (!entry) {
        diagnostic("update size error", path, "null");
        return;
    }
    entry->totalBytes = totalBytes;
    // A second announcement of a path still running replaces the first; the row of the first
    // would otherwise stay lent for the life of the popup.
    const entry_ptr replaced = active_.value(path);
    if (replaced && replaced != entry && replaced->row) {
        TransferItem* row = replaced->row;
        replaced->row = nullptr;
        row->setState(TransferItem::idle);
        pool_.append(row);
        row->startReleaseTimer(hide_delay_ms);
    }
    active_.insert(path, entry);
    if (entry->row) {
        entry->row->setTotalBytes(totalBytes);
        entry->row->emitDataChanged();
    } else {
        assignRow(active_kind);
    }
}

void MainMenuWidget::updateTransfer(QString path, qulonglong bytes) {
    const auto found = active_.constFind(path);
    if (found == active_.constEnd()) {
        diagnostic("update progress error", path, "unknown");
        return;
    }
    const entry_ptr entry = *found;
    if (!entry) {
        diagnostic("update progress error", path, "null");
        return;
    }
    entry->transferredBytes = bytes;
    if (entry->row) {
        entry->row->setTransferredBytes(bytes);
        entry->row->emitDataChanged();
    }
}

void MainMenuWidget::removeTransfer(QString path) {
    entry_ptr entry;
    if (active_.contains(path))
        entry = active_.take(path);
    else if (pending_.contains(path))
        entry = pending_.take(path);
    else {
        diagnostic("remove error", path, "unknown");
        return;
    }
    if (!entry) {
        diagnostic("remove error", path, "null");
        return;
    }
    if (!entry->row) return;
    entry->row->setState(TransferItem::done);
    entry->row->emitDataChanged();
    if (!finished_.contains(entry)) finished_.append(entry);
    QTimer::singleShot(release_delay_ms, this, &MainMenuWidget::releaseItem);
}

void MainMenuWidget::failTransfer(QString path) {
    const entry_ptr entry = active_.contains(path) ? active_.value(path) : pending_.value(path);
    if (entry) {
        entry->failed = true;
        if (entry->row) entry->row->setFailed(true);
    }
    removeTransfer(path);
}

void MainMenuWidget::cancelTransfer(QString path) {
    const entry_ptr entry = active_.contains(path) ? active_.value(path) : pending_.value(path);
    if (entry) {
        entry->cancelled = true;
        if (entry->row) entry->row->setCancelled(true);
    }
    removeTransfer(path);
}

void MainMenuWidget::releaseItem() {
    if (finished_.isEmpty()) return;
    const entry_ptr entry = finished_.takeFirst();
    TransferItem* row = entry->row;
    if (!row) return;
    entry->row = nullptr;
    row->setState(TransferItem::idle);
    pool_.append(row);
    if (assignRow(active_kind) || assignRow(finished_kind) || assignRow(pending_kind)) return;
    row->startReleaseTimer(hide_delay_ms);
}

MainMenuWidget::entry_ptr MainMenuWidget::firstWithoutRow(int kind) const {
    if (kind == finished_kind) {
        for (const entry_ptr& entry : finished_)
            if (entry && !entry->row) return entry;
        return entry_ptr();
    }
    const QMap<QString, entry_ptr>& map = kind == pending_kind ? pending_ : active_;
    for (const entry_ptr& entry : map)
        if (entry && !entry->row) return entry;
    return entry_ptr();
}

bool MainMenuWidget::assignRow(int kind) {
    const entry_ptr entry = firstWithoutRow(kind);
    if (!entry) return false;
    TransferItem* row = nullptr;
    if (!pool_.isEmpty()) {
        row = pool_.takeFirst();
    } else if (kind != pending_kind) {
        for (const entry_ptr& holder : pending_) {
            if (holder && holder->row) {
                row = holder->row;
                holder->row = nullptr;
                break;
            }
        }
    }
    if (!row) return false;
    bindRow(entry, row);
    return true;
}

void MainMenuWidget::bindRow(const entry_ptr& entry, TransferItem* row) {
    row->reset();
    entry->row = row;
    row->setPath(entry->path);
    row->setUpload(!entry->isDownload);
    row->setFailed(entry->failed);
    row->setCancelled(entry->cancelled);
    row->setTotalBytes(entry->totalBytes);
    row->setTransferredBytes(entry->transferredBytes);
    row->showRow();
    row->emitDataChanged();
}
