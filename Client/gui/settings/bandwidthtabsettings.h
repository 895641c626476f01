#pragma once

// The older settings window's page of speed limits: for each direction a box that turns the
// limit on and a field for it in kilobytes per second. The fields only take numbers whose byte
// count fits the 32-bit limits of a save, so a limit never wraps.

#include "gui/settings/bandwidthsettings.h"
#include "gui/settings/settings_records.h"
#include "gui/settings/tessalytabmenu.h"

#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class TessalyLineEdit;
struct serverconfig;

class BandwidthTabSettings : public TessalyTabMenuContainer {
    Q_OBJECT

public:
    // The largest limit in KB/s whose byte count fits 32 bits.
    static constexpr int maximum_kilobytes = max_speed_limit_kb;

    explicit BandwidthTabSettings(QWidget* parent);

    // Bytes per second. A field left as the last load showed it gives the stored limit back
    // exactly, so a save of other settings never rounds a limit.
    BandwidthLimits bandwidthLimits() const;
    void setBandwidthLimits(const serverconfig& settings);

    // Test knobs: the parts of this widget its tests drive.
    QCheckBox* uploadBox() const { return cbLimitUpload; }
    TessalyLineEdit* uploadField() const { return leLimitUpload; }
    QLabel* uploadCaption() const { return lLimitUpload; }
    QLabel* downloadCaption() const { return lLimitDownload; }

public slots:
    void refresh() override {}
    void cbLimitUploadStateChanged(int state);
    void cbLimitDownloadStateChanged(int state);

private:
    // What a load showed in one field, and the exact stored value behind it.
    struct loaded_limit {
        QString shown;
        std::uint32_t bytes = 0;
    };

    QGroupBox* gb1;
    QGroupBox* gb2;
    QLabel* lLimitUpload;
    QCheckBox* cbLimitUpload;
    TessalyLineEdit* leLimitUpload;
    QLabel* lLimitDownload;
    TessalyLineEdit* leLimitDownload;
    QCheckBox* cbLimitDownload;
    std::optional<loaded_limit> loaded_upload_;
    std::optional<loaded_limit> loaded_download_;
};
