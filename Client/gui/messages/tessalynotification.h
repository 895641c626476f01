#pragma once

// The corner popup of the older GUI: a dark translucent panel that stays on top without taking
// the focus, fades in, stays a while (ten seconds; twenty for the helper update; until closed
// for errors), pauses while the mouse is over it and fades out. Popups stack along the task
// bar; one that finds no room stays hidden and reports itself deferred. Popups about
// transferred files offer to hold such popups back for one hour, four hours or for good.

#include <QDialog>
#include <QRect>

#include <optional>
#include <string>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QTimer;

class TessalyNotification : public QDialog {
    Q_OBJECT

public:
    enum kind : int { file_updated = 0, files_updated = 1, free_text = 2, error = 3, helper_update = 4,
                      remote_right = 5 };

    // For type 0 the text is the full path of the file; types 2 and 4 show it unchanged.
    TessalyNotification(std::string text, int type, bool hideLinks, QWidget* parent);
    ~TessalyNotification() override;

    void setVisible(bool visible) override;

    void setAnchor(const QRect& anchor);
    void clearAnchor();
    bool isDeferred() const { return deferred_; }
    void scheduleHide(int ms);

    int type() const { return type_; }
    double opacity() const { return opacity_; }
    QTimer* hideTimer() const { return hide_timer_; }
    bool isFading() const;

signals:
    void showRecentsTab();
    void showErrorsTab();
    void updateDllNotifClicked();
    void aboutToClosed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private slots:
    void animationEffect();
    void hideEffect();
    void hide_button_clicked();
    void hide_notification_clicked(int duration);

private:
    void buildForm();
    bool place();

    int type_;
    std::optional<QRect> anchor_;
    bool deferred_ = false;
    std::string text_;
    bool hide_links_;

    QLabel* text_label_ = nullptr;
    QPushButton* hide_text_ = nullptr;
    QPushButton* hide_one_hour_ = nullptr;
    QPushButton* hide_four_hours_ = nullptr;
    QPushButton* hide_forever_ = nullptr;

    QTimer* animation_timer_;
    QGraphicsOpacityEffect* opacity_effect_ = nullptr;
    double opacity_ = 0;
    bool fading_in_ = false;
    QTimer* hide_timer_;
};
