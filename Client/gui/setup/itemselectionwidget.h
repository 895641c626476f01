#pragma once

// One node of the folder selection tree: a row with an open/close arrow, a tri-state checkbox
// and the folder's name, above an indented container for its child nodes. The tri-state rules
// between a node and its children live here: checking or unchecking a node carries the state
// down its loaded subtree, and every change is carried up as "partly checked" (a node becomes
// checked only by a click on it, a cascade from its parent or the controller). A node whose
// folder has synchronised files of its own and is still chosen itself stays partly checked when
// its last chosen child is unticked: unticking subfolders never takes the folders above them.

#include "gui/setup/folder_selection_types.h"

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QCheckBox;
class QGridLayout;
class QToolButton;
class QVBoxLayout;

class ItemSelectionWidget : public QWidget {
    Q_OBJECT

public:
    // The root node.
    ItemSelectionWidget(ItemId id, const QString& text, QWidget* parent);
    // A child node, attached to `parent` at once.
    ItemSelectionWidget(ItemId id, ItemSelectionWidget* parent, const QString& text);

    void setExpandable(bool expandable);
    void expand();
    void hideHeader();
    // Tri-state stays on only for state 1.
    void setCheckState(int state);
    // Partly checked, as a folder chosen itself with a subfolder that is not.
    void setChosenWithExceptions();
    // The folder has synchronised files of its own.
    void setHoldsSyncedFiles();
    void setCheckable(bool checkable);
    void setIcons(const QPixmap& folder, const QPixmap& second);
    void setTextIcon(const QPixmap& picture);
    void setId(ItemId id) { id_ = id; }
    void setText(const QString& text);

    ItemId id() const { return id_; }
    QString text() const { return text_; }
    int checkState() const;

    // Test knobs: the parts of this widget its tests drive.
    bool isExpandable() const { return expandable_; }
    bool isLoading() const { return loading_; }
    ItemSelectionWidget* parentItem() const { return parent_item_; }
    bool isExpanded() const;

    const QList<ItemSelectionWidget*>& children() const { return children_; }

signals:
    void stateChanged(ItemId id, int state);
    void contentMissing(ItemId id);

private slots:
    void onStateChanged(int state);
    void onChildStateChanged(ItemId id, int state);
    void onExpandButtonClicked(bool checked);

private:
    void build(const QString& text);
    void attachChild(ItemSelectionWidget* child);
    void setOwnState(int state);
    void showPlainText();
    void keepCheckBoxPlace(bool keep);
    void refreshArrow();

    QGridLayout* grid_ = nullptr;
    QToolButton* expand_button_ = nullptr;
    QCheckBox* check_box_ = nullptr;
    QToolButton* name_button_ = nullptr;
    QWidget* child_frame_ = nullptr;
    QVBoxLayout* child_list_ = nullptr;

    ItemId id_ = 0;
    QPixmap folder_picture_;
    QPixmap second_picture_;
    QString text_;
    ItemSelectionWidget* parent_item_ = nullptr;
    QList<ItemSelectionWidget*> children_;
    QIcon arrow_icon_;
    bool expandable_ = false;
    bool loading_ = false;
    // The state last given to this node itself (a click, its parent, the controller), not one
    // its children made.
    int own_choice_ = Qt::Unchecked;
    bool following_children_ = false;
    bool holds_synced_files_ = false;
};
