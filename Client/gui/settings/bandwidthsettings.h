#pragma once

// The Bandwidth page of the settings dialog: an upload and a download cap, each a check box and
// a whole number of KB/s (1024 bytes). The user's edits go straight into the dialog's working
// copy in bytes per second; a stored cap the user does not touch stays exactly as stored. The
// page's Save, enabled while the caps shown are not the ones in force, hands them to the dialog
// (`saved`), which puts them in force at once; closing the dialog saves them too.

#include "database/serverconfig.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/widgetcontroller.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The largest cap the page accepts, in KB/s: its value in bytes per second still fits 32 bits,
// as every reader of the stored caps expects.
constexpr int max_speed_limit_kb = 4194303;

// The stored cap as the page shows it: 0 (no cap) when the flag is off or the value is not
// positive, else the whole KB/s, at least 1 and at most max_speed_limit_kb.
int speed_limit_to_kb(bool limited, double bytes_per_second);

class BandwidthSettingWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit BandwidthSettingWidget(QWidget* parent);

signals:
    void uploadLimitChanged(int limit);
    void downloadLimitChanged(int limit);
    void saveButtonClicked();

public slots:
    void setUploadLimit(int limit);
    void setDownloadLimit(int limit);
    void enableSave(bool enabled);

private slots:
    void sendUploadLimit();
    void sendDownloadLimit();

private:
    QCheckBox* upload_check_ = nullptr;
    QLineEdit* upload_input_ = nullptr;
    QCheckBox* download_check_ = nullptr;
    QLineEdit* download_input_ = nullptr;
    QPushButton* save_ = nullptr;
};

class BandwidthSettingController : public WidgetController {
    Q_OBJECT

public:
    BandwidthSettingController(serverconfig* working, QWidget* parent);

signals:
    void uploadLimitSet(int limit);
    void downloadLimitSet(int limit);
    void saveEnabled(bool enabled);
    // The working copy's caps are to be put in force.
    void saved();

public slots:
    void setUploadLimit(int limit);
    void setDownloadLimit(int limit);
    void save();
    void saveChanges() {}

private:
    void offer_save();

    serverconfig* working_;
    // The caps in force, in bytes per second (0: none): those of the dialog's opening, then of
    // the last save.
    double upload_in_force_ = 0;
    double download_in_force_ = 0;
    // While the stored caps are being shown, what the page sends back is their echo, not an
    // edit.
    bool showing_ = false;
};
