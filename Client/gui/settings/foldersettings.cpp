#include "gui/settings/foldersettings.h"

#include "core/logger.h"
#include "core/seam.h"
#include "gui/foundation/gui_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

FolderSettingWidget::FolderSettingWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("FolderSettingWidget");
    resize(400, 300);
    setStyleSheet(QString());
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* frame = new QFrame(this);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* content = new QVBoxLayout(frame);
    content->setObjectName("verticalLayout_3");
    content->setSpacing(16);
    content->setContentsMargins(32, 24, 32, 24);
    auto* title = new QLabel(gui_text("FOLDER_SETTINGS_TITLE"), frame);
    title->setObjectName("title");
    title->setProperty("class", "Heading2");
    content->addWidget(title);
    auto* note = new QFrame(frame);
    note->setObjectName("frame_3");
    note->setFrameShape(QFrame::StyledPanel);
    note->setFrameShadow(QFrame::Raised);
    note->setMaximumHeight(65);
    note->setStyleSheet("background: #F6F6F6;");
    auto* note_layout = new QVBoxLayout(note);
    note_layout->setObjectName("verticalLayout_2");
    note_layout->setContentsMargins(8, 16, 8, 16);
    auto* message = new QLabel(gui_text("FOLDER_SETTINGS_MSG"), note);
    message->setObjectName("msg");
    message->setWordWrap(true);
    message->setProperty("class", "Body");
    note_layout->addWidget(message);
    content->addWidget(note);
    content->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    outer->addWidget(frame);

    auto* buttons = new QFrame(this);
    buttons->setObjectName("frame_2");
    buttons->setFrameShape(QFrame::StyledPanel);
    buttons->setFrameShadow(QFrame::Raised);
    auto* button_layout = new QHBoxLayout(buttons);
    button_layout->setObjectName("horizontalLayout");
    button_layout->setContentsMargins(32, 24, 32, 24);
    button_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    configure_ = new QPushButton(gui_text("FOLDER_SETTINGS_CONFIGURE"), buttons);
    configure_->setObjectName("configBtn");
    configure_->setMaximumHeight(22);
    configure_->setProperty("class", "Button secondary small");
    button_layout->addWidget(configure_);
    outer->addWidget(buttons);

    connect(configure_, &QPushButton::clicked, this, &FolderSettingWidget::configButtonClicked);
}

void FolderSettingWidget::enableConfiguration(bool enabled) { configure_->setEnabled(enabled); }

FolderSettingController::FolderSettingController(const serverconfig* working, QWidget* parent)
    : WidgetController(new FolderSettingWidget(parent), nullptr),
      task_id_(working->tasks.empty() ? 0 : working->tasks.front().id) {
    auto* page = static_cast<FolderSettingWidget*>(widget());
    page->enableConfiguration(task_id_ != 0 && seam<folder_selection_window>::get() != nullptr);
    connect(page, &FolderSettingWidget::configButtonClicked, this, &FolderSettingController::selectFolders);
}

void FolderSettingController::selectFolders() {
    const auto selection = seam<folder_selection_window>::get();
    if (task_id_ == 0 || !selection) {
        logger::instance()->log("[GUI] Selection des dossiers non disponible", loglevel::warn);
        return;
    }
    selection->open_for_task(task_id_, this);
}
