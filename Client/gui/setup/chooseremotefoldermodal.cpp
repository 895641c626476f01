/*
 * Fills the tree from an account result and turns expansions, name edits and button presses into
 * platform calls. An operation either waits in its queue or records its context in the job_ fields
 * and goes through startJob. The matching finished slot copies that context out, calls endJob,
 * updates the tree and hands over to runNextOperation, which picks the next waiting request. The
 * tree and the queues are touched on the GUI thread, while the job lambdas work on captured
 * copies. Queues hold bare item pointers, so an item must stay alive while an entry still names
 * it.
 */
#include "gui/setup/chooseremotefoldermodal.h"

#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalyscrollbar.h"
#include "gui/foundation/windowfocuslistener.h"
#include "gui/messages/tessalymessagebox.h"
#include "gui/settings/foldertreedelegate.h"
#include "gui/settings/foldertreeitem.h"
#include "gui/settings/foldertreewidget.h"
#include "gui/settings/legacy_settings_resources.h"

#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QStringList>
#include <QtConcurrent>

#include <algorithm>
#include <list>
#include <vector>

namespace {

// A std::exception thrown by get becomes false and leaves out untouched, so callers preset the
// value that should hold when a field can't be read, as listingFinished does with API_OTHER_ERROR.
template <typename T>
bool read_field(const genericcontainer<std::string>& bag, const std::string& name, T& out) {
    try {
        out = bag.get<T>(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Gives null for a null item as well as for a row of another class, so results are checked before
// use wherever the row's origin is open.
FolderTreeItem* as_folder_item(QTreeWidgetItem* item) { return dynamic_cast<FolderTreeItem*>(item); }

}  // namespace

ChooseRemoteFolderModal::ChooseRemoteFolderModal(const apifunctions& api, QWidget* parent)
    : QDialog(parent), api_(api) {
    register_legacy_settings_resources();
    setupUi();

    const QString title = gui_text("TL_GUI_CHOOSE_REMOTE_FOLDER_TITLE");
    // The fitting works on the label's size and font, which setupUi has set, so it has to come
    // after that call.
    QtMiscMethods::fitFontToWidth(title, title_, 5);
    QtMiscMethods::fitFontToHeight(title, title_, 0);
    title_->setText(title);
    const QString add = gui_text("TL_GUI_MODAL_WINDOW_ADD_BUTTON_TEXT");
    QtMiscMethods::fitFontToWidth(add, add_label_, 5);
    QtMiscMethods::fitFontToHeight(add, add_label_, 0);
    add_label_->setText(add);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Both stay off until updateButtons finds a usable selection and no call running.
    add_button_->setEnabled(false);
    accept_button_->setEnabled(false);
    // Cancel works from the start: the dialog can always be left, whatever the platform does.
    cancel_button_->setEnabled(true);

    tree_->setHeaderLabel("1");
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->header()->setStretchLastSection(true);
    auto* vertical = new TessalyScrollBar(false, tree_);
    vertical->setOrientation(Qt::Vertical);
    auto* horizontal = new TessalyScrollBar(false, tree_);
    horizontal->setOrientation(Qt::Horizontal);
    tree_->setVerticalScrollBar(vertical);
    tree_->setHorizontalScrollBar(horizontal);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    vertical->setSingleStep(12);
    horizontal->setSingleStep(12);
    tree_->setSortingEnabled(true);
    tree_->setItemDelegate(new FolderTreeDelegate(tree_));
    tree_->setFocusPolicy(Qt::NoFocus);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);

    for (TessalyButton* button : {cancel_button_, accept_button_, add_button_})
        button->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 10, 0, 0, 0, 150));

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &ChooseRemoteFolderModal::selectedDirChanged);
    connect(accept_button_, &TessalyButton::clicked, this, &ChooseRemoteFolderModal::acceptButton);
    connect(cancel_button_, &TessalyButton::clicked, this, &ChooseRemoteFolderModal::closeButton);
    connect(add_button_, &TessalyButton::clicked, this, &ChooseRemoteFolderModal::addButton);
    connect(tree_, &QTreeWidget::itemExpanded, this, &ChooseRemoteFolderModal::folderExpanded);
    connect(tree_, &QTreeWidget::itemChanged, this, &ChooseRemoteFolderModal::itemChanged);
    // Queued because itemChanged emits this while the tree is still reporting an edit of that very
    // row. folderDeleted takes the row out of the tree, which has to wait until that report has
    // returned.
    connect(this, &ChooseRemoteFolderModal::folderHasBeenDeleted, this, &ChooseRemoteFolderModal::folderDeleted,
            Qt::QueuedConnection);
    // The sink has zero size, so focus starts on something invisible instead of on a button.
    QtMiscMethods::giveFocus(focus_sink_);
}

ChooseRemoteFolderModal::~ChooseRemoteFolderModal() {
    // A call still running keeps its own copies and finishes unheard.
    if (watcher_) watcher_->disconnect(this);
    // These rows were taken out of the tree when they were deleted, so the tree no longer frees
    // them.
    qDeleteAll(removed_items_);
}

// Builds the fixed layout. Each layer sits inside the one before: 370 by 323 less 10 on every side
// gives 350 by 303, and the container starts 5 further in. Its height of 293 is three bands with
// gaps of 5 between them: 30 + 5 + 233 + 5 + 20. Changing one band means moving those below it.
void ChooseRemoteFolderModal::setupUi() {
    if (objectName().isEmpty()) setObjectName("ChooseRemoteFolderModal");
    resize(370, 323);
    auto* background = new QWidget(this);
    background->setObjectName("ChooseRemoteFolderModalTransparentBlackBackground");
    background->setGeometry(10, 10, 350, 303);
    auto* container = new QWidget(background);
    container->setObjectName("ChooseRemoteFolderModalContainer");
    container->setGeometry(5, 5, 340, 293);
    auto* top = new QWidget(container);
    top->setObjectName("ChooseRemoteFolderButtonsContainer");
    top->setGeometry(0, 0, 340, 30);
    auto* area = new QWidget(container);
    area->setObjectName("ChooseRemoteFolderModalTreeBackground");
    area->setGeometry(0, 35, 340, 233);
    auto* bottom = new QWidget(container);
    bottom->setObjectName("ChooseRemoteFolderButtonsContainer2");
    bottom->setGeometry(0, 273, 340, 20);
    focus_sink_ = new FocusResetter(area);
    focus_sink_->setGeometry(0, 0, 0, 0);

    title_ = new QLabel(top);
    title_->setObjectName("lChooseRemoteFolderModalTitle");
    title_->setGeometry(0, 0, 245, 30);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(AppFonts::instance()->semilight9());
    title_->setTextFormat(Qt::PlainText);
    cancel_button_ = new TessalyButton(top, "ChooseRemoteFolderModalCancelButton", ":/cross-ico.png", QSize(40, 30),
                                       QSize(40, 30), false, 3);
    cancel_button_->move(260, 0);
    accept_button_ = new TessalyButton(top, "ChooseRemoteFolderModalAcceptButton", ":/check-ico.png", QSize(40, 30),
                                       QSize(40, 30), false, 3);
    accept_button_->move(300, 0);
    add_button_ = new TessalyButton(bottom, "ChooseRemoteFolderModalAddButton", ":/add-ico.png", QSize(18, 18),
                                    QSize(18, 18), false, 3);
    add_button_->move(0, 0);
    add_button_->setFocusPolicy(Qt::NoFocus);
    add_label_ = new QLabel(bottom);
    add_label_->setObjectName("lChooseRemoteFolderModalAddButtonText");
    add_label_->setGeometry(25, 0, 315, 20);
    add_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add_label_->setFont(AppFonts::instance()->semilight9());
    tree_ = new FolderTreeWidget(area);
    tree_->setObjectName("tRemoteFolders");
    tree_->setGeometry(0, 0, area->width(), area->height());
    setWindowTitle(gui_text("TL_GUI_REMOTE_FOLDER_WINDOW_TITLE"));
}

// QDialog::exec returns once the dialog is closed, so the result is held back until the listener
// has been started again.
int ChooseRemoteFolderModal::exec() {
    windowfocuslistener::instance()->stop();
    const int result = QDialog::exec();
    windowfocuslistener::instance()->start();
    return result;
}

// Holds 0 and an empty path until acceptButton has stored a choice, so the values mean something
// only after the dialog was accepted.
void ChooseRemoteFolderModal::selectedFolder(std::uint64_t& id, std::string& path) const {
    id = selected_id_;
    path = selected_path_;
}

void ChooseRemoteFolderModal::errorBox(const char* key, const std::string& name) {
    // Names come from the platform: shown as text, never as markup or links.
    const QString text = (name.empty() ? gui_text(key) : gui_text(key, name)).toHtmlEscaped();
    TessalyMessageBox box(gui_text("TL_GUI_ERROR_TITLE").toStdString(), text.toStdString(), true, this, 0, 500);
    TessalyMessageBox::execModal(&box, true);
}

// Gives a folder a child before its contents are known, since Qt shows no expand arrow on a
// childless row. listFolder recognises the row by its text and by its not being a folder.
FolderTreeItem* ChooseRemoteFolderModal::addLoadingChild(QTreeWidgetItem* parent) {
    QSignalBlocker quiet(tree_);
    return new FolderTreeItem(gui_text("TL_GUI_LOADING_MSG").toStdString(), parent);
}

// Detaches the direct children, strikes them from the queues that may name them, and only then
// frees them. Freeing first would leave dangling pointers for runNextOperation to pick up.
void ChooseRemoteFolderModal::clearChildren(QTreeWidgetItem* item) {
    QSignalBlocker quiet(tree_);
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    for (QTreeWidgetItem* child : children) {
        auto* folder = as_folder_item(child);
        listing_queue_.removeAll(folder);
        creation_queue_.removeAll(folder);
        rename_queue_.removeAll(folder);
    }
    qDeleteAll(children);
}

// Entry point that receives the account and builds the first rows. An unreadable result, a null
// account or an empty root list ends in an error box with an empty tree, and Cancel remains
// enabled.
void ChooseRemoteFolderModal::root_folders_generated(genericcontainer<std::string> return_value) {
    account_result account;
    if (!read_field(return_value, "return_value", account) || !account.first) {
        errorBox("TL_GUI_GET_ACCOUNT_ERROR", std::string());
        cancel_button_->setEnabled(true);
        return;
    }
    account_ = account.first;
    // The mode needs a version above 7.0: "7.0.3" gives major 7 and minor 0 and leaves it off,
    // while "7.1" and "8.0" turn it on. Text with fewer than two parts keeps the default of false,
    // and a part that isn't a number counts as 0.
    const QStringList version = QString::fromStdString(platform_version_text()).split('.');
    if (version.size() >= 2) {
        const int major = version[0].toInt();
        const int minor = version[1].toInt();
        shares_mode_ = major > 7 || (major == 7 && minor > 0);
    }
    if (account_->roots.empty()) {
        errorBox("TL_GUI_NO_ROOT_FOR_ACCOUNT", std::string());
        cancel_button_->setEnabled(true);
        return;
    }
    if (shares_mode_) {
        {
            // Building rows must not reach itemChanged or the selection slot, so the tree's
            // signals are blocked until this scope ends. The two heading rows carry folder id 0,
            // which marks them as neither listable nor selectable as a target. Every root starts
            // under company_item_, and listingFinished moves it once its flags are known.
            QSignalBlocker quiet(tree_);
            company_item_ = new FolderTreeItem(gui_text("TL_GUI_CORPORATE_SPACE").toStdString(), 0, false, tree_);
            shared_item_ = new FolderTreeItem(gui_text("TL_GUI_SHARED_SPACE").toStdString(), 0, false, tree_);
            for (std::int64_t root : account_->roots) {
                auto* item = new FolderTreeItem(std::string(), root, false, company_item_);
                new FolderTreeItem(gui_text("TL_GUI_LOADING_MSG").toStdString(), item);
            }
        }
        // The roots are gathered first because listingFinished can move a root out of
        // company_item_, which shifts the child positions. The first call starts a job and the
        // others queue behind it.
        QList<FolderTreeItem*> roots;
        for (int i = 0; i < company_item_->childCount(); ++i) roots.append(as_folder_item(company_item_->child(i)));
        for (FolderTreeItem* root : roots) listFolder(root);
        return;
    }
    QList<FolderTreeItem*> roots;
    {
        QSignalBlocker quiet(tree_);
        for (std::int64_t root : account_->roots) {
            auto* item = new FolderTreeItem(std::string(), root, false, tree_);
            new FolderTreeItem(gui_text("TL_GUI_LOADING_MSG").toStdString(), item);
            roots.append(item);
        }
    }
    // Signals are live again here, which matters: expanding the first root reaches folderExpanded
    // and so starts its listing. The loop then requests the remaining roots. The list can't be
    // empty, as an account without roots has returned above.
    roots.first()->setSelected(true);
    roots.first()->setExpanded(true);
    for (int i = 1; i < roots.size(); ++i) listFolder(roots[i]);
}

// Requests the contents of a folder once. An item that is null, no folder or already listed passes
// the turn to runNextOperation, so a needless request doesn't hold up the queues. Otherwise the
// loading row is put in place before the request starts or queues.
void ChooseRemoteFolderModal::listFolder(FolderTreeItem* item) {
    if (!item || !item->is_folder || item->children_listed) {
        runNextOperation();
        return;
    }
    const QString loading = gui_text("TL_GUI_LOADING_MSG");
    // A lone loading row is kept as it is. Anything else is replaced, such as the error row of a
    // failed listing: its text differs and children_listed is still false, so expanding the folder
    // again clears it and tries once more.
    const FolderTreeItem* only = item->childCount() == 1 ? as_folder_item(item->child(0)) : nullptr;
    const bool only_loading = only && !only->is_folder && only->text(0) == loading;
    if (!only_loading) {
        clearChildren(item);
        addLoadingChild(item);
    }
    if (isBusy()) {
        // Expanding and collapsing a waiting folder repeatedly must not queue it twice.
        if (!listing_queue_.contains(item)) listing_queue_.append(item);
        return;
    }
    job_folder_id_ = item->folder_id;
    job_item_ = item;
    std::vector<std::string> fields{"id", "name", "can_write", "folders"};
    // These two fields are asked for only in this mode, because listingFinished uses them just to
    // place the roots under the headings.
    if (shares_mode_) {
        fields.push_back("owner_id");
        fields.push_back("flags");
    }
    startJob(
        [api = api_, id = job_folder_id_, fields]() mutable {
            chooser_job_result result;
            result.listing = std::make_shared<genericcontainer<std::string>>(api.get_folder_fields(id, 1, fields));
            return result;
        },
        &ChooseRemoteFolderModal::listingFinished);
}

// Callers must have checked isBusy and filled the job_ fields. Creating watcher_ is what makes the
// dialog busy, and it stays so until endJob. The finished slot runs on the GUI thread, where the
// watcher lives, and may therefore change the tree.
template <typename Job>
void ChooseRemoteFolderModal::startJob(Job job, void (ChooseRemoteFolderModal::*finished)()) {
    accept_button_->setEnabled(false);
    add_button_->setEnabled(false);
    watcher_ = new QFutureWatcher<chooser_job_result>(this);
    // Connected before setFuture, so that a job finishing at once can't slip past the slot.
    connect(watcher_, &QFutureWatcher<chooser_job_result>::finished, this, finished);
    watcher_->setFuture(QtConcurrent::run(std::move(job)));
}

// Clears the context and makes isBusy false. Finished slots must copy the result and the job_
// fields before calling this, and must call it before updateButtons or runNextOperation, which
// both look at isBusy.
void ChooseRemoteFolderModal::endJob() {
    // Called from inside the watcher's own finished signal, so the watcher can't be deleted on the
    // spot.
    if (watcher_) watcher_->deleteLater();
    watcher_ = nullptr;
    job_folder_id_ = 0;
    job_item_ = nullptr;
    job_parent_item_ = nullptr;
    job_name_.clear();
}

// Replaces the loading row with the folder's children or with an error row, then lets the next
// request run. In shares mode it also settles where a root belongs.
void ChooseRemoteFolderModal::listingFinished() {
    FolderTreeItem* item = job_item_;
    const chooser_job_result result = watcher_->result();
    endJob();
    clearChildren(item);
    // Stands in when the job brought no listing: every read from it fails, code keeps
    // API_OTHER_ERROR, and the error branch below handles the case.
    static const genericcontainer<std::string> nothing;
    const genericcontainer<std::string>& listing = result.listing ? *result.listing : nothing;
    ApiResponse code = API_OTHER_ERROR;
    read_field(listing, "return_value", code);
    std::string name;
    bool writable = false;
    std::list<genericcontainer<std::string>> folders;
    if (code != API_OK || !read_field(listing, "name", name) || !read_field(listing, "can_write", writable) ||
        !read_field(listing, "folders", folders)) {
        // children_listed stays false here, so a later expansion asks again. A creation that was
        // waiting for this folder is dropped by runNextOperation, as its parent isn't listed.
        updateButtons();
        QSignalBlocker quiet(tree_);
        new FolderTreeItem(gui_text("TL_GUI_MODAL_WINDOW_LISTING_ERROR").toStdString(), item);
        runNextOperation();
        return;
    }
    QSignalBlocker quiet(tree_);
    item->name = name;
    item->children_listed = true;
    item->writable = writable;

    if (shares_mode_ && account_ &&
        std::find(account_->roots.begin(), account_->roots.end(), item->folder_id) != account_->roots.end()) {
        unsigned int flags = 0;
        std::string owner;
        read_field(listing, "flags", flags);
        read_field(listing, "owner_id", owner);
        // Flags of 2 leave the root under company_item_. Flags of 6 with this account as owner
        // make it a top-level row. Everything else goes under shared_item_, for example 6 with
        // another owner, or flags that couldn't be read and stayed 0.
        if (flags != 2) {
            // The view keeps the expanded state and forgets it when a row is taken out, so it is
            // saved here and set again after the move.
            const bool expanded = item->isExpanded();
            if (QTreeWidgetItem* parent = item->parent())
                parent->takeChild(parent->indexOfChild(item));
            else
                tree_->takeTopLevelItem(tree_->indexOfTopLevelItem(item));
            if (flags == 6 && owner == account_->id)
                tree_->addTopLevelItem(item);
            else
                shared_item_->insertChild(0, item);
            item->setExpanded(expanded);
        }
    }
    for (const genericcontainer<std::string>& entry : folders) {
        std::int64_t id = 0;
        std::string child_name;
        bool child_writable = false;
        // An entry without an id or a name is skipped and the rest of the listing is kept. Without
        // can_write the child counts as read-only.
        if (!read_field(entry, "id", id) || !read_field(entry, "name", child_name)) continue;
        read_field(entry, "can_write", child_writable);
        auto* child = new FolderTreeItem(child_name, id, false, item);
        child->writable = child_writable;
        new FolderTreeItem(gui_text("TL_GUI_LOADING_MSG").toStdString(), child);
    }
    // Roots are created with empty text, so this is where their name first shows.
    item->setText(0, QString::fromStdString(name));
    updateButtons();
    runNextOperation();
}

// The heading rows of shares mode have folder id 0 and expand without a platform call.
void ChooseRemoteFolderModal::folderExpanded(QTreeWidgetItem* item) {
    FolderTreeItem* folder = as_folder_item(item);
    if (folder && folder->folder_id != 0) listFolder(folder);
}

FolderTreeItem* ChooseRemoteFolderModal::selectedItem() const {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    return selected.isEmpty() ? nullptr : as_folder_item(selected.first());
}

// Rules out loading and error rows, which are no folders, and the headings with id 0. The accept
// and add buttons both rest on this check.
bool ChooseRemoteFolderModal::hasValidSelection() const {
    const FolderTreeItem* item = selectedItem();
    return item && item->is_folder && item->folder_id != 0;
}

bool ChooseRemoteFolderModal::selectionIsWritable() const { return hasValidSelection() && selectedItem()->writable; }

// On a read-only selection the add button and its label are hidden, while on a writable one the
// button is merely disabled during a call. Selection changes pass false and leave Cancel as it is.
void ChooseRemoteFolderModal::updateButtons(bool cancel_too) {
    accept_button_->setEnabled(hasValidSelection() && !isBusy());
    if (cancel_too) cancel_button_->setEnabled(true);
    const bool writable = selectionIsWritable();
    add_button_->setEnabled(writable && !isBusy());
    add_button_->setVisible(writable);
    add_label_->setVisible(writable);
}

void ChooseRemoteFolderModal::selectedDirChanged() { updateButtons(false); }

void ChooseRemoteFolderModal::addButton() { createFolder(selectedItem()); }

// Creates a folder under a free default name. It may be called again for the same parent by
// runNextOperation, once the listing or the call it had to wait for is over.
void ChooseRemoteFolderModal::createFolder(FolderTreeItem* parent) {
    if (!parent || !parent->is_folder || !parent->writable) return;
    // A free name can be found only among known children, so the creation waits for the listing.
    // Expanding a collapsed parent requests it through folderExpanded, but a parent already open
    // sends no signal, hence the direct call. If both happen, the second request is queued and
    // later dropped because the folder is listed by then.
    if (!parent->children_listed) {
        if (!creation_queue_.contains(parent)) creation_queue_.append(parent);
        parent->setExpanded(true);
        if (parent->isExpanded()) listFolder(parent);
        return;
    }
    if (isBusy()) {
        creation_queue_.append(parent);
        return;
    }
    const QString base = gui_text("TL_GUI_MODAL_WINDOW_NEW_FOLDER");
    QString name = base;
    int n = 1;
    // Each clash takes the next number and restarts the scan, since children already passed were
    // compared with the older name; i = -1 becomes 0 at the loop's increment. With the base name
    // and "(1)" both taken, the name goes from base to "(1)" to "(2)", which then passes the whole
    // scan.
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name) {
            name = base + " (" + QString::number(n++) + ")";
            i = -1;
        }
    }
    job_folder_id_ = parent->folder_id;
    job_item_ = parent;
    job_name_ = name.toStdString();
    startJob(
        [api = api_, id = job_folder_id_, job_name = job_name_]() mutable {
            chooser_job_result result;
            node_result<FolderInfo> made = api.create_folder(job_name, id, false, nullptr, false);
            result.folder = std::shared_ptr<FolderInfo>(std::move(made.first));
            result.code = made.second;
            return result;
        },
        &ChooseRemoteFolderModal::folderCreationFinished);
}

void ChooseRemoteFolderModal::folderCreationFinished() {
    FolderTreeItem* parent = job_item_;
    const std::string name = job_name_;
    const chooser_job_result result = watcher_->result();
    endJob();
    // The returned folder decides success here, and the code isn't consulted.
    if (!result.folder) {
        updateButtons();
        errorBox("TL_GUI_MODAL_WINDOW_NEW_FOLDER_ERROR", name);
        runNextOperation();
        return;
    }
    FolderTreeItem* made = nullptr;
    {
        QSignalBlocker quiet(tree_);
        made = new FolderTreeItem(name, result.folder->id, true, parent);
        made->writable = true;
        // This mark and the editable flag belong together: itemChanged ignores rows without the
        // mark, so folders that came from a listing are neither renamed nor deleted from here.
        // Setting flags also raises itemChanged, hence the blocked signals.
        made->created_here = true;
        made->setFlags(made->flags() | Qt::ItemIsEditable);
    }
    if (!parent->isExpanded()) parent->setExpanded(true);
    tree_->clearSelection();
    made->setSelected(true);
    updateButtons();
    runNextOperation();
}

// Qt reports any change of a row here, so rows not created in this dialog and texts equal to the
// known name are ignored. For a folder named "A", typing "B" queues a rename and clearing the text
// starts a deletion.
void ChooseRemoteFolderModal::itemChanged(QTreeWidgetItem* changed, int) {
    FolderTreeItem* item = as_folder_item(changed);
    if (!item || !item->created_here || item->folder_id == 0) return;
    const std::string new_name = item->text(0).toStdString();
    if (new_name == item->name) return;
    if (QTreeWidgetItem* parent = item->parent()) {
        QSignalBlocker quiet(tree_);
        parent->sortChildren(0, Qt::AscendingOrder);
    }
    if (!new_name.empty()) {
        // One entry covers several edits made while the row waits, because renameFolder reads the
        // text when its call starts.
        if (!rename_queue_.contains(item)) rename_queue_.append(item);
    } else {
        emit folderHasBeenDeleted(item);
    }
    runNextOperation();
}

void ChooseRemoteFolderModal::renameFolder(FolderTreeItem* item) {
    if (isBusy()) {
        if (!rename_queue_.contains(item)) rename_queue_.append(item);
        return;
    }
    job_folder_id_ = item->folder_id;
    job_item_ = item;
    job_name_ = item->text(0).toStdString();
    startJob(
        [api = api_, id = job_folder_id_, job_name = job_name_]() mutable {
            chooser_job_result result;
            node_result<FolderInfo> renamed = api.rename_folder(id, job_name);
            result.folder = std::shared_ptr<FolderInfo>(std::move(renamed.first));
            result.code = renamed.second;
            return result;
        },
        &ChooseRemoteFolderModal::folderRenameFinished);
}

// On success the row takes the name the platform returned, which may differ from the one
// requested. On failure it falls back to item->name, the last name known to be in force, while the
// error box shows the requested one.
void ChooseRemoteFolderModal::folderRenameFinished() {
    FolderTreeItem* item = job_item_;
    const std::string requested = job_name_;
    const chooser_job_result result = watcher_->result();
    endJob();
    if (result.code == API_OK && result.folder) {
        QSignalBlocker quiet(tree_);
        item->name = result.folder->name;
        item->setText(0, QString::fromStdString(item->name));
        updateButtons();
        runNextOperation();
        return;
    }
    errorBox("TL_GUI_MODAL_WINDOW_FOLDER_RENAMED_ERROR", requested);
    {
        QSignalBlocker quiet(tree_);
        item->setText(0, QString::fromStdString(item->name));
    }
    updateButtons();
    runNextOperation();
}

// Takes the row out of the tree before the platform has answered. The parent is read and stored
// first, because takeChild clears it and folderDeletionFinished needs it to put the row back after
// a failure.
void ChooseRemoteFolderModal::folderDeleted(QTreeWidgetItem* changed) {
    FolderTreeItem* item = as_folder_item(changed);
    if (!item) return;
    auto* parent = as_folder_item(item->parent());
    deletion_queue_.append(qMakePair(item, parent));
    if (QTreeWidgetItem* holder = item->parent()) holder->takeChild(holder->indexOfChild(item));
    runNextOperation();
}

void ChooseRemoteFolderModal::deleteFolder(FolderTreeItem* item, FolderTreeItem* former_parent) {
    if (isBusy()) {
        deletion_queue_.append(qMakePair(item, former_parent));
        return;
    }
    job_folder_id_ = item->folder_id;
    job_item_ = item;
    job_parent_item_ = former_parent;
    startJob(
        [api = api_, id = job_folder_id_]() mutable {
            chooser_job_result result;
            result.code = api.delete_folder(id);
            return result;
        },
        &ChooseRemoteFolderModal::folderDeletionFinished);
}

void ChooseRemoteFolderModal::folderDeletionFinished() {
    FolderTreeItem* item = job_item_;
    FolderTreeItem* parent = job_parent_item_;
    const ApiResponse code = watcher_->result().code;
    endJob();
    // A folder that no longer exists counts as deleted. The row is parked instead of freed, so an
    // entry for it in another queue still points to a live object until the dialog goes.
    if (code == API_OK || code == API_NOT_FOUND) {
        removed_items_.append(item);
        updateButtons();
        runNextOperation();
        return;
    }
    // The row's text is empty at this point, since clearing it asked for the deletion. The name
    // field still holds the old name, which serves both the message and the restored row.
    errorBox("TL_GUI_MODAL_WINDOW_FOLDER_DELETED_ERROR", item->name);
    {
        QSignalBlocker quiet(tree_);
        item->setText(0, QString::fromStdString(item->name));
        if (parent)
            parent->addChild(item);
        else
            removed_items_.append(item);
    }
    updateButtons();
    runNextOperation();
}

// Starts at most one waiting request and does nothing while a call runs. Listings go first because
// creations depend on them, then creations, renames and deletions. Entries that no longer apply
// are dropped on the way to the first that does.
void ChooseRemoteFolderModal::runNextOperation() {
    if (isBusy()) return;
    while (!listing_queue_.isEmpty()) {
        FolderTreeItem* item = listing_queue_.takeFirst();
        if (item->is_folder && !item->children_listed) {
            listFolder(item);
            return;
        }
    }
    while (!creation_queue_.isEmpty()) {
        FolderTreeItem* item = creation_queue_.takeFirst();
        // The listing queue is empty by now, so a parent still unlisted had no successful listing
        // and its creation is given up.
        if (item->is_folder && item->children_listed) {
            createFolder(item);
            return;
        }
    }
    while (!rename_queue_.isEmpty()) {
        FolderTreeItem* item = rename_queue_.takeFirst();
        if (item->is_folder && item->folder_id != 0) {
            renameFolder(item);
            return;
        }
    }
    while (!deletion_queue_.isEmpty()) {
        const QPair<FolderTreeItem*, FolderTreeItem*> entry = deletion_queue_.takeFirst();
        if (entry.first->is_folder && entry.first->folder_id != 0) {
            deleteFolder(entry.first, entry.second);
            return;
        }
    }
}

void ChooseRemoteFolderModal::acceptButton() {
    if (!hasValidSelection()) return;
    FolderTreeItem* item = selectedItem();
    selected_id_ = static_cast<std::uint64_t>(item->folder_id);
    QStringList names;
    // Walks from the selected row up to the top, prepending each name: "c" under "b" under "a"
    // gives "/a/b/c". It uses the name field rather than the visible text, which may hold an edit
    // the platform hasn't confirmed. Heading rows take part in the walk too.
    for (QTreeWidgetItem* step = item; step; step = step->parent()) {
        FolderTreeItem* folder = as_folder_item(step);
        names.prepend(folder ? QString::fromStdString(folder->name) : step->text(0));
    }
    selected_path_ = ("/" + names.join("/")).toStdString();
    QDialog::accept();
}

void ChooseRemoteFolderModal::closeButton() { QDialog::reject(); }

// QDialog would reject on Escape, so the key is swallowed before it gets there. Other keys keep
// their usual effect.
void ChooseRemoteFolderModal::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

void ChooseRemoteFolderModal::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyReleaseEvent(event);
}
