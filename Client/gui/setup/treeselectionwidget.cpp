/*
 * Builds the folder selection form and turns calls about item numbers into calls on tree nodes.
 * Each showing emits messageRequested and then rootRequested; the answers come back through
 * setRoot and setItem, which fill items_, the table in which the other slots look up their node.
 * The root node exists from construction as a loading line, but has no entry in that table until
 * setRoot runs. Signals of the nodes are passed on unchanged, so requests for missing content and
 * checkbox changes reach the listener directly. A call for an unknown number does nothing.
 */
#include "gui/setup/treeselectionwidget.h"

#include "gui/foundation/gui_text.h"
#include "gui/setup/itemselectionwidget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

TreeSelectionWidget::TreeSelectionWidget(QWidget* parent) : CustomWidget(parent) {
    register_folder_selection_types();
    setObjectName("TreeSelectionWidget");
    resize(646, 556);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName("frame");
    frame->setMinimumHeight(432);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setObjectName("verticalLayout_2");
    frame_layout->setSpacing(10);
    frame_layout->setContentsMargins(20, 10, 20, 0);

    auto* title = new QLabel(gui_text("WIZZARD_FOLDERS_SELECT"), frame);
    title->setObjectName("title");
    title->setMinimumHeight(32);
    title->setMaximumHeight(32);
    title->setProperty("class", "Heading1");
    frame_layout->addWidget(title);
    frame_layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

    scroll_area_ = new QScrollArea(frame);
    scroll_area_->setObjectName("scrollArea");
    scroll_area_->setMinimumSize(600, 280);
    scroll_area_->setWidgetResizable(true);
    scroll_area_->setProperty("class", "default-background");
    frame_layout->addWidget(scroll_area_);

    error_label_ = new QLabel(frame);
    error_label_->setObjectName("errorLbl");
    // Plain text keeps markup in a message visible as characters instead of having the label
    // interpret it.
    error_label_->setTextFormat(Qt::PlainText);
    error_label_->setWordWrap(true);
    error_label_->setProperty("class", "ErrorMessage");
    error_label_->hide();
    frame_layout->addWidget(error_label_);
    frame_layout->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("horizontalLayout");
    buttons->setSpacing(24);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cancel_button_ = new QPushButton(gui_text("WIZZARD_FOLDERS_CANCEL"), frame);
    cancel_button_->setObjectName("cancelBtn");
    cancel_button_->setMaximumHeight(30);
    cancel_button_->setProperty("class", "Button secondary");
    buttons->addWidget(cancel_button_);
    select_button_ = new QPushButton(gui_text("WIZZARD_FOLDERS_SYNC"), frame);
    select_button_->setObjectName("selectBtn");
    select_button_->setMaximumHeight(30);
    select_button_->setProperty("class", "Button primary");
    // The selection starts locked. No checkbox change unlocks it here; the listener has to call
    // enableValidationButton.
    select_button_->setEnabled(false);
    buttons->addWidget(select_button_);
    frame_layout->addLayout(buttons);
    frame_layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addWidget(frame);

    // The root is created without a parent because setWidget below hands it to the scroll area,
    // which then owns it. The number 0 holds the place until setRoot gives the real one; it is not
    // entered in items_.
    root_ = new ItemSelectionWidget(0, gui_text("TL_GUI_WIZARD_LOADING"), nullptr);
    root_->setCheckable(false);
    scroll_area_->setWidget(root_);

    // The root gets its two signal-to-signal connections here; children get the same pair in
    // setItem.
    connect(root_, &ItemSelectionWidget::contentMissing, this, &TreeSelectionWidget::itemRequested);
    connect(root_, &ItemSelectionWidget::stateChanged, this, &TreeSelectionWidget::itemStateChanged);
    connect(select_button_, &QPushButton::clicked, this, &TreeSelectionWidget::itemSelected);
    connect(cancel_button_, &QPushButton::clicked, this, &TreeSelectionWidget::canceled);
}

// The pictures are kept for nodes created later: setItem hands them to each new child. Call this
// before the tree is filled, since nodes that already exist are not updated.
void TreeSelectionWidget::setIcons(const QPixmap& folder, const QPixmap& second) {
    folder_picture_ = folder;
    second_picture_ = second;
}

void TreeSelectionWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit messageRequested();
    emit rootRequested();
}

// Turns the loading line into the real root in place, so the scroll area and the connections made
// in the constructor stay valid. It must run before setItem is called for the root's children,
// which find their parent by this id.
void TreeSelectionWidget::setRoot(ItemId id, const QString& text, bool isHidden) {
    items_.insert(id, root_);
    root_->setId(id);
    root_->setText(text);
    root_->setCheckable(true);
    if (isHidden) root_->hideHeader();
}

// Adds a child, or renames a node already known: a second call with the same id changes the text
// and leaves the node under its first parent. Parents must arrive before their children. With root
// 1 known, setItem(5, 7, ...) is dropped while 5 has no entry, and works once setItem(1, 5, ...)
// has run.
void TreeSelectionWidget::setItem(ItemId parentId, ItemId id, const QString& text) {
    if (ItemSelectionWidget* existing = item(id)) {
        existing->setText(text);
        return;
    }
    ItemSelectionWidget* parent = item(parentId);
    if (!parent) return;
    auto* child = new ItemSelectionWidget(id, parent, text);
    // Connected before the check state is set below, so that a stateChanged raised by it is passed
    // on as well.
    connect(child, &ItemSelectionWidget::contentMissing, this, &TreeSelectionWidget::itemRequested);
    connect(child, &ItemSelectionWidget::stateChanged, this, &TreeSelectionWidget::itemStateChanged);
    child->setIcons(folder_picture_, second_picture_);
    items_.insert(id, child);
    // A fully checked parent hands its state down; under a partly checked one the child keeps its
    // initial state until checkItem or partlyCheckItem is called for it.
    if (parent->checkState() == Qt::Checked) child->setCheckState(Qt::Checked);
}

void TreeSelectionWidget::expandItem(ItemId id) {
    if (ItemSelectionWidget* node = item(id)) node->expand();
}

void TreeSelectionWidget::hideItemHeader(ItemId id) {
    if (ItemSelectionWidget* node = item(id)) node->hideHeader();
}

void TreeSelectionWidget::setItemExpandable(ItemId id, bool expandable) {
    if (ItemSelectionWidget* node = item(id)) node->setExpandable(expandable);
}

void TreeSelectionWidget::setItemCheckable(ItemId id, bool checkable) {
    if (ItemSelectionWidget* node = item(id)) node->setCheckable(checkable);
}

void TreeSelectionWidget::enableValidationButton(bool enable) { select_button_->setEnabled(enable); }

void TreeSelectionWidget::checkItem(ItemId id) {
    if (ItemSelectionWidget* node = item(id)) node->setCheckState(Qt::Checked);
}

void TreeSelectionWidget::partlyCheckItem(ItemId id) {
    if (ItemSelectionWidget* node = item(id)) node->setChosenWithExceptions();
}

void TreeSelectionWidget::setItemHoldsSyncedFiles(ItemId id) {
    if (ItemSelectionWidget* node = item(id)) node->setHoldsSyncedFiles();
}

void TreeSelectionWidget::showError(const QString& text) {
    error_label_->setText(text);
    error_label_->setVisible(!text.isEmpty());
}
