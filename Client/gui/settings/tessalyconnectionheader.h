#pragma once

// The strip at the top of the older settings window: the product logo with the version as
// its tooltip, and three labels for the connection state and a short information line. Their
// fonts are fitted for the longest texts they are meant for; nothing fills them yet.

#include <QWidget>

class QLabel;

class TessalyConnectionHeader : public QWidget {
public:
    explicit TessalyConnectionHeader(QWidget* parent);

    QLabel* stateIcon() const { return state_icon_; }
    QLabel* logo() const { return logo_; }

    // Test knobs: the parts of this widget its tests drive.
    QLabel* stateText() const { return state_text_; }
    QLabel* infoText() const { return info_text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* state_icon_;
    QLabel* logo_;
    QLabel* state_text_;
    QLabel* info_text_;
};
