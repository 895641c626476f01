#pragma once

// The folder selection form: a title, a scrollable tree of ItemSelectionWidget nodes kept by
// item number, and the Cancel and Synchronise buttons. It knows item numbers and texts only;
// its controller fills it and hears every checkbox change through `itemStateChanged`.

#include "gui/foundation/customwidget.h"
#include "gui/setup/folder_selection_types.h"

#include <QHash>
#include <QPixmap>

class ItemSelectionWidget;
class QLabel;
class QPushButton;
class QScrollArea;

class TreeSelectionWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit TreeSelectionWidget(QWidget* parent);

    void setIcons(const QPixmap& folder, const QPixmap& second);
    // The node of that number, or null.
    ItemSelectionWidget* item(ItemId id) const { return items_.value(id, nullptr); }

    // Test knobs: the parts of this widget its tests drive.
    ItemSelectionWidget* rootItem() const { return root_; }

signals:
    void messageRequested();
    void rootRequested();
    void itemRequested(ItemId id);
    void itemStateChanged(ItemId id, int state);
    void itemSelected();
    void canceled();

public slots:
    void setRoot(ItemId id, const QString& text, bool isHidden = false);
    void setItem(ItemId parentId, ItemId id, const QString& text);
    void expandItem(ItemId id);
    void hideItemHeader(ItemId id);
    void setItemExpandable(ItemId id, bool expandable);
    void setItemCheckable(ItemId id, bool checkable);
    void enableValidationButton(bool enable);
    void checkItem(ItemId id);
    void partlyCheckItem(ItemId id);
    void setItemHoldsSyncedFiles(ItemId id);
    // A selection that could not be stored; an empty text hides the message.
    void showError(const QString& text);

protected:
    // Asks for the root at every showing (no `displayed()`).
    void showEvent(QShowEvent* event) override;

private:
    QScrollArea* scroll_area_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* select_button_ = nullptr;
    QLabel* error_label_ = nullptr;
    QPixmap folder_picture_;
    QPixmap second_picture_;
    QHash<ItemId, ItemSelectionWidget*> items_;
    ItemSelectionWidget* root_ = nullptr;
};
