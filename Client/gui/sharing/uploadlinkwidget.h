#pragma once

// The content of the upload-link dialog: the link with its copy and e-mail buttons, the target
// folder, and an options panel where the link's expiry date is changed and saved. It reports
// the user's requests through its signals and never calls the platform itself.

#include "api/link_records.h"
#include "gui/foundation/customwidget.h"

#include <QDateTime>
#include <QString>

class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class UploadLinkWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit UploadLinkWidget(QWidget* parent);
    ~UploadLinkWidget() override;

    // Shows the link: its address once the platform gave it a key, the folder, the expiry.
    // Without a key the address stays empty and copy, e-mail and save are off.
    void setLink(const UploadLink& link);
    // Test knob: the latest expiry the field accepts, 30 days after the widget was built.
    QDateTime maximumExpiration() const { return maximum_; }

signals:
    void linkCopyRequested(QString url);
    void saveRequested(UploadLink link);
    void sendEmailRequested(QString platform, QString url);
    void cancel();
    void test();

private slots:
    void requestLinkCopy();
    void requestSave();
    void onOpenCalendarClicked();
    void resize();
    void sendEmail();

private:
    void setActionsEnabled(bool enabled);

    UploadLink link_;
    QDateTime maximum_;
    QLineEdit* linkTxt_ = nullptr;
    QToolButton* emailBtn_ = nullptr;
    QToolButton* linkBtn_ = nullptr;
    QVBoxLayout* docList_ = nullptr;
    QToolButton* optionBtn_ = nullptr;
    QFrame* frame_ = nullptr;
    QDateTimeEdit* expiration_ = nullptr;
    QPushButton* openCalendar_ = nullptr;
    QPushButton* saveBtn_ = nullptr;
};
