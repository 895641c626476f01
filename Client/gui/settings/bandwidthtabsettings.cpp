/*
 * Lays out the two speed limit groups at fixed positions, loads them from the stored settings and
 * reads them back in bytes per second. A load keeps, for each direction, the text it showed
 * together with the byte value behind it, and the read compares the field with that text before
 * converting anything. The box handlers keep field and caption enabled only while their box is
 * checked. Nothing here writes to the settings: the caller fetches the limits and stores them.
 */
#include "gui/settings/bandwidthtabsettings.h"

#include "database/serverconfig.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/style_state.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/settings/kvintvalidator.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>
#include <limits>

namespace {

// What a field shows for a stored limit: the settings dialog's rounding, and "1" where there
// is no limit (the field takes no 0).
QString shown_kilobytes(bool limited, double bytes) {
    const int kilobytes = speed_limit_to_kb(limited, bytes);
    return QString::number(kilobytes > 0 ? kilobytes : 1);
}

// A field's bytes per second; a field that holds no number (before the first load) reads as 1.
std::uint32_t field_bytes(const QString& text) {
    bool ok = false;
    const qulonglong kilobytes = text.toULongLong(&ok, 10);
    // Caps the number before multiplying: at most 4194303 * 1024 = 4294966272, which still fits 32
    // bits, so the cast loses nothing. A typed 5000000 is cut to that maximum.
    const qulonglong kept =
        ok && kilobytes > 0 ? std::min<qulonglong>(kilobytes, BandwidthTabSettings::maximum_kilobytes) : 1;
    return static_cast<std::uint32_t>(kept * 1024);
}

// Creates one direction's three widgets and returns them through the reference parameters, which
// are the page's own members. Positions are relative to the group, so both directions share the
// same numbers.
void build_direction(QGroupBox* group, QLabel*& caption, QCheckBox*& box, TessalyLineEdit*& field,
                     const char* caption_name, const char* box_name, const char* field_name, const char* box_key) {
    const QFont font = AppFonts::instance()->semilight10();
    caption = new QLabel(group);
    caption->setObjectName(QString::fromLatin1(caption_name));
    caption->setGeometry(117, 49, 131, 31);
    caption->setFont(font);
    caption->setText(gui_text("TL_GUI_KB_PER_SEC"));

    box = new QCheckBox(group);
    box->setObjectName(QString::fromLatin1(box_name));
    box->setGeometry(17, 14, 237, 17);
    box->setFont(font);
    box->setFocusPolicy(Qt::TabFocus);
    const QString text = gui_text(box_key);
    QtMiscMethods::fitFontToGivenWidth(text, box->width() - 15, box, 0);
    box->setText(text);

    field = new TessalyLineEdit(group);
    field->setObjectName(QString::fromLatin1(field_name));
    field->setGeometry(57, 54, 51, 20);
    field->setFont(font);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

}  // namespace

BandwidthTabSettings::BandwidthTabSettings(QWidget* parent) : TessalyTabMenuContainer(parent) {
    setObjectName(QStringLiteral("BandwidthTabSettings"));
    resize(280, 325);
    gb1 = new QGroupBox(this);
    gb1->setObjectName(QStringLiteral("gb1"));
    gb1->setGeometry(10, 11, 260, 91);
    gb1->setTitle(QString());
    gb2 = new QGroupBox(this);
    gb2->setObjectName(QStringLiteral("gb2"));
    gb2->setGeometry(10, 110, 260, 91);
    gb2->setTitle(QString());
    setWindowTitle(QCoreApplication::translate("BandwidthTabSettings", "BandwidthTabSettings"));

    build_direction(gb1, lLimitUpload, cbLimitUpload, leLimitUpload, "lLimitUpload", "cbLimitUpload", "leLimitUpload",
                    "TL_GUI_LIMIT_UPLOAD_SPEED");
    build_direction(gb2, lLimitDownload, cbLimitDownload, leLimitDownload, "lLimitDownload", "cbLimitDownload",
                    "leLimitDownload", "TL_GUI_LIMIT_DOWNLOAD_SPEED");

    QtMiscMethods::equaliseFonts(
        {cbLimitUpload, cbLimitDownload, lLimitUpload, lLimitDownload, leLimitUpload, leLimitDownload});
    leLimitUpload->setValidator(new KvIntValidator(leLimitUpload, 1, maximum_kilobytes, false));
    leLimitDownload->setValidator(new KvIntValidator(leLimitDownload, 1, maximum_kilobytes, false));

    // Connected only once all the widgets of both groups exist, since the handlers use the field
    // and caption without a check.
    connect(cbLimitUpload, &QCheckBox::stateChanged, this, &BandwidthTabSettings::cbLimitUploadStateChanged);
    connect(cbLimitDownload, &QCheckBox::stateChanged, this, &BandwidthTabSettings::cbLimitDownloadStateChanged);

    setTabOrder(cbLimitUpload, leLimitUpload);
    setTabOrder(leLimitUpload, cbLimitDownload);
    setTabOrder(cbLimitDownload, leLimitDownload);
    cbLimitUpload->setStyle(sharedFakeStyle());
    cbLimitDownload->setStyle(sharedFakeStyle());
}

void BandwidthTabSettings::cbLimitUploadStateChanged(int state) {
    leLimitUpload->setEnabled(state == Qt::Checked);
    lLimitUpload->setEnabled(state == Qt::Checked);
    repolish(leLimitUpload);
}

void BandwidthTabSettings::cbLimitDownloadStateChanged(int state) {
    leLimitDownload->setEnabled(state == Qt::Checked);
    lLimitDownload->setEnabled(state == Qt::Checked);
    repolish(leLimitDownload);
}

void BandwidthTabSettings::setBandwidthLimits(const serverconfig& settings) {
    const auto load = [](QCheckBox* box, TessalyLineEdit* field, QLabel* caption, bool limited, double bytes,
                         std::optional<loaded_limit>& loaded) {
        box->setChecked(limited);
        // Set here as well as in the handlers, because setChecked signals only a change: loading
        // "no limit" into a box that is already clear would otherwise leave a new field enabled.
        field->setEnabled(limited);
        caption->setEnabled(limited);
        const QString shown = shown_kilobytes(limited, bytes);
        field->setText(shown);
        // Dropped before the test below, so a load without a usable limit cannot leave the
        // previous load's pair behind.
        loaded.reset();
        // The range test keeps the cast to 32 bits defined. A stored 5000000000 fails it, is shown
        // as 4194303 and is read back as 4294966272.
        if (limited && bytes >= 1 && bytes <= std::numeric_limits<std::uint32_t>::max())
            loaded = loaded_limit{shown, static_cast<std::uint32_t>(bytes)};
    };
    load(cbLimitUpload, leLimitUpload, lLimitUpload, settings.limitUpload, settings.maxUpload, loaded_upload_);
    load(cbLimitDownload, leLimitDownload, lLimitDownload, settings.limitDownload, settings.maxDownload,
         loaded_download_);
    // Has the style look at both fields again, now that their enabled state may have changed
    // without a handler running.
    style()->unpolish(leLimitUpload);
    style()->unpolish(leLimitDownload);
    style()->polish(leLimitUpload);
    style()->polish(leLimitDownload);
}

// Reads both directions whether or not their box is checked, so the flag decides if a value
// counts; a direction loaded without a limit gives 1024 and a false flag.
BandwidthLimits BandwidthTabSettings::bandwidthLimits() const {
    const auto bytes = [](const TessalyLineEdit* field, const std::optional<loaded_limit>& loaded) {
        // A stored 1500000 is shown as 1464, and converting that text would give 1499136. While
        // the text still matches, the stored 1500000 is returned, even if the user typed something
        // else in between and then put 1464 back.
        if (loaded && field->text() == loaded->shown) return loaded->bytes;
        return field_bytes(field->text());
    };
    BandwidthLimits limits;
    limits.limit_upload = cbLimitUpload->isChecked();
    limits.max_upload = bytes(leLimitUpload, loaded_upload_);
    limits.limit_download = cbLimitDownload->isChecked();
    limits.max_download = bytes(leLimitDownload, loaded_download_);
    return limits;
}
