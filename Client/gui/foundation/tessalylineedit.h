#pragma once

// The line edits of the older windows: no native decoration and the translated edit menu;
// one that shows its placeholder as real text, so a style sheet can grey it through its
// "placeholder" property.

#include <QLineEdit>

class TessalyLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TessalyLineEdit(QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class PlaceHolderLineEdit : public TessalyLineEdit {
    Q_OBJECT

public:
    explicit PlaceHolderLineEdit(QWidget* parent);

    void setPlaceHolderText(const QString& text);
    // Empty while the placeholder shows.
    QString realText() const;

    // Test knobs: the parts of this widget its tests drive.
    bool isShowingPlaceholder() const { return showing_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onCursorPositionChanged(int oldPos, int newPos);
    void onTextChanged(const QString& text);

private:
    void showPlaceholder();

    bool showing_ = false;
    QString placeholder_;
};
