/*
 * Builds one row of the folder tree and keeps its checkbox in step with its parent and children.
 * Each change of the box passes through onStateChanged(), which reports it by signal and pushes
 * checked or unchecked down to the children; the parent receives the report in
 * onChildStateChanged() and adjusts its own box, which carries the change further up.
 * following_children_ separates the two directions, so that own_choice_ records only what was
 * chosen for this node itself. Children are loaded on demand: expand() emits contentMissing(), and
 * the first child constructed under this node ends the loading display.
 */
#include "gui/setup/itemselectionwidget.h"

#include "gui/foundation/gui_text.h"
#include "gui/setup/folder_selection_resources.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

namespace {
const QSize picture_size(20, 20);
}

ItemSelectionWidget::ItemSelectionWidget(ItemId id, const QString& text, QWidget* parent)
    : QWidget(parent), id_(id) {
    build(text);
}

// `parent` must not be null: the new node is added to its list and connected to it here.
ItemSelectionWidget::ItemSelectionWidget(ItemId id, ItemSelectionWidget* parent, const QString& text)
    : QWidget(parent), id_(id) {
    build(text);
    parent->attachChild(this);
}

void ItemSelectionWidget::build(const QString& text) {
    register_folder_selection_resources();
    setObjectName("ItemSelectionWidget");
    resize(462, 187);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setAutoFillBackground(false);

    grid_ = new QGridLayout(this);
    grid_->setObjectName("gridLayout");
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(0);
    grid_->setContentsMargins(1, 1, 1, 1);

    expand_button_ = new QToolButton(this);
    expand_button_->setObjectName("expandBtn");
    expand_button_->setStyleSheet("border:none;");
    expand_button_->setIconSize(QSize(10, 10));
    expand_button_->setCheckable(true);
    expand_button_->setProperty("class", "Label");
    grid_->addWidget(expand_button_, 1, 0);

    auto* header = new QHBoxLayout();
    header->setObjectName("header");
    header->setSpacing(8);
    header->setContentsMargins(1, 1, 1, 1);
    check_box_ = new QCheckBox(this);
    check_box_->setObjectName("checkBox");
    check_box_->setLayoutDirection(Qt::LeftToRight);
    check_box_->setStyleSheet("spacing:0;");
    check_box_->setProperty("class", "Label");
    header->addWidget(check_box_);
    name_button_ = new QToolButton(this);
    name_button_->setObjectName("text");
    name_button_->setMaximumHeight(15);
    name_button_->setStyleSheet("border:none;");
    name_button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    name_button_->setProperty("class", "Body");
    header->addWidget(name_button_);
    header->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid_->addLayout(header, 1, 1);

    child_frame_ = new QWidget(this);
    child_frame_->setObjectName("frame");
    auto* frame_layout = new QVBoxLayout(child_frame_);
    frame_layout->setObjectName("verticalLayout_2");
    frame_layout->setSpacing(0);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    child_list_ = new QVBoxLayout();
    child_list_->setObjectName("list");
    child_list_->setSpacing(0);
    frame_layout->addLayout(child_list_);
    frame_layout->setAlignment(Qt::AlignTop);
    child_list_->setAlignment(Qt::AlignTop);
    // The children sit in the name's column, so each level is indented by the width of the arrow
    // column. Row 3 below takes the spare height and keeps the rows at the top.
    grid_->addWidget(child_frame_, 2, 1);
    grid_->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    grid_->setRowStretch(3, 1);
    grid_->setColumnStretch(1, 1);
    child_frame_->hide();

    // The arrow button is checkable, so its On state picks the down arrow without changing the
    // icon in code.
    arrow_icon_.addFile(":/Components/arrow-right", QSize(10, 10), QIcon::Normal, QIcon::Off);
    arrow_icon_.addFile(":/Components/arrow-down", QSize(10, 10), QIcon::Active, QIcon::On);
    arrow_icon_.addFile(":/Components/arrow-down", QSize(10, 10), QIcon::Normal, QIcon::On);
    // This writes the still empty text_ to the name button, so the real text is set after it.
    setExpandable(false);
    text_ = text;
    name_button_->setText(text);

    // A click on the name works as a click on the arrow. While the arrow is disabled, click() does
    // nothing, so the name of an item that cannot be opened does not react either.
    connect(name_button_, &QToolButton::clicked, expand_button_, &QToolButton::click);
    connect(check_box_, &QCheckBox::stateChanged, this, &ItemSelectionWidget::onStateChanged);
    connect(expand_button_, &QToolButton::clicked, this, &ItemSelectionWidget::onExpandButtonClicked);
}

void ItemSelectionWidget::attachChild(ItemSelectionWidget* child) {
    child->parent_item_ = this;
    child_list_->addWidget(child);
    children_.append(child);
    connect(child, &ItemSelectionWidget::stateChanged, this, &ItemSelectionWidget::onChildStateChanged);
    // A node with a child can be opened, whatever setExpandable() said before.
    expand_button_->setEnabled(true);
    expand_button_->setIcon(arrow_icon_);
    expandable_ = true;
    // The first child to arrive replaces the loading text with the plain name; later ones find
    // loading_ already false.
    if (loading_) {
        showPlainText();
        loading_ = false;
    }
}

void ItemSelectionWidget::showPlainText() {
    name_button_->setText(text_);
    setTextIcon(folder_picture_);
}

void ItemSelectionWidget::refreshArrow() { expand_button_->setIcon(expandable_ ? arrow_icon_ : QIcon()); }

void ItemSelectionWidget::setExpandable(bool expandable) {
    expand_button_->setEnabled(expandable);
    expandable_ = expandable;
    if (expandable) {
        expand_button_->setIcon(arrow_icon_);
    } else {
        expand_button_->setIcon(QIcon());
        showPlainText();
    }
}

// Asks for the frame's own hidden flag, not its visibility, so the answer also holds while the
// tree or a parent node is not shown.
bool ItemSelectionWidget::isExpanded() const { return !child_frame_->isHidden(); }

void ItemSelectionWidget::expand() {
    // setChecked() does not emit clicked(), so this does not call onExpandButtonClicked() again.
    expand_button_->setChecked(true);
    if (child_frame_->isHidden()) {
        // Content is asked for once: closing and reopening during loading finds loading_ set, and
        // later the children are there.
        if (children_.isEmpty() && !loading_) {
            name_button_->setText(text_ + " - " + gui_text("TL_GUI_WIZARD_LOADING"));
            // Set before the signal, because a receiver may attach children during the emit and
            // attachChild() resets the flag.
            loading_ = true;
            setTextIcon(folder_picture_);
            emit contentMissing(id_);
        }
        child_frame_->show();
        refreshArrow();
    }
}

void ItemSelectionWidget::hideHeader() {
    // Gives up the place setCheckable(false) may have kept for the box, which would leave a gap
    // above the children. With the arrow hidden the user cannot open the node, so it is opened
    // here.
    keepCheckBoxPlace(false);
    check_box_->hide();
    expand_button_->hide();
    name_button_->hide();
    expand();
}

void ItemSelectionWidget::setCheckState(int state) {
    // With tri-state off, a click switches between checked and unchecked only and cannot reach
    // partly checked.
    if (state != Qt::PartiallyChecked) check_box_->setTristate(false);
    check_box_->setCheckState(static_cast<Qt::CheckState>(state));
}

void ItemSelectionWidget::setCheckable(bool checkable) {
    // An item without a box keeps its place: its name stays in line with its siblings' names.
    keepCheckBoxPlace(!checkable);
    check_box_->setVisible(checkable);
}

void ItemSelectionWidget::keepCheckBoxPlace(bool keep) {
    QSizePolicy sizing = check_box_->sizePolicy();
    sizing.setRetainSizeWhenHidden(keep);
    check_box_->setSizePolicy(sizing);
}

void ItemSelectionWidget::setIcons(const QPixmap& folder, const QPixmap& second) {
    folder_picture_ = folder;
    second_picture_ = second;
    setTextIcon(folder_picture_);
}

void ItemSelectionWidget::setTextIcon(const QPixmap& picture) {
    name_button_->setIcon(QIcon(picture));
    name_button_->setIconSize(picture_size);
}

void ItemSelectionWidget::setText(const QString& text) {
    text_ = text;
    name_button_->setText(text);
}

int ItemSelectionWidget::checkState() const { return check_box_->checkState(); }

void ItemSelectionWidget::setOwnState(int state) {
    if (state == Qt::PartiallyChecked) check_box_->setTristate(true);
    setCheckState(state);
}

void ItemSelectionWidget::setChosenWithExceptions() {
    // Set by hand, because onStateChanged() does not record a partly checked state as the node's
    // own choice.
    own_choice_ = Qt::Checked;
    setOwnState(Qt::PartiallyChecked);
}

void ItemSelectionWidget::setHoldsSyncedFiles() { holds_synced_files_ = true; }

void ItemSelectionWidget::onStateChanged(int state) {
    // Recorded before the children are changed: their reports come back to onChildStateChanged(),
    // which reads own_choice_. Were it still Checked while the node is being unticked, a node with
    // synchronised files would end partly checked.
    if (!following_children_ && state != Qt::PartiallyChecked) own_choice_ = state;
    emit stateChanged(id_, state);
    // Partly checked says nothing about which children are chosen, so it is not passed down.
    if (state == Qt::PartiallyChecked) return;
    check_box_->setTristate(false);
    // A copy: a child's report may come back here and change nothing in the list, but the
    // loop must not depend on that.
    const QList<ItemSelectionWidget*> children = children_;
    // Unticking a node with checked children X and Y: X's report finds Y still checked and makes
    // this node partly checked, then Y's report finds none chosen and unchecks it again. Receivers
    // of stateChanged() may see these steps in between.
    for (ItemSelectionWidget* child : children) {
        child->check_box_->setTristate(false);
        child->check_box_->setCheckState(static_cast<Qt::CheckState>(state));
    }
}

void ItemSelectionWidget::onChildStateChanged(ItemId, int state) {
    // Marks the box changes below as made by the children, so that onStateChanged() leaves
    // own_choice_ alone.
    following_children_ = true;
    switch (state) {
    case Qt::PartiallyChecked:
        setOwnState(Qt::PartiallyChecked);
        break;
    case Qt::Unchecked: {
        bool any_chosen = false;
        for (const ItemSelectionWidget* child : children_)
            if (child->checkState() != Qt::Unchecked) any_chosen = true;
        // With X and Y ticked in a chosen folder, unticking X leaves Y, so the folder is partly
        // checked. Unticking Y too leaves none: the folder stays partly checked if it holds
        // synchronised files, else it becomes unchecked. A partly checked child counts as chosen.
        if (any_chosen || (holds_synced_files_ && own_choice_ == Qt::Checked)) {
            setOwnState(Qt::PartiallyChecked);
        } else {
            check_box_->setTristate(false);
            // This runs onStateChanged() again, whose loop changes nothing, as every child is
            // already unchecked.
            check_box_->setCheckState(Qt::Unchecked);
        }
        break;
    }
    case Qt::Checked:
        // A checked node stays so, as when it has just passed its state down. Any other becomes
        // partly checked, even if all its children are now checked.
        if (checkState() != Qt::Checked) setOwnState(Qt::PartiallyChecked);
        break;
    default:
        break;
    }
    following_children_ = false;
}

void ItemSelectionWidget::onExpandButtonClicked(bool checked) {
    // The button has already toggled itself, so `checked` is the state wanted. Closing only hides
    // the frame: the children and their choices stay, and reopening loads nothing again.
    if (checked) {
        expand();
    } else {
        expand_button_->setChecked(false);
        if (!child_frame_->isHidden()) child_frame_->hide();
    }
    refreshArrow();
}
