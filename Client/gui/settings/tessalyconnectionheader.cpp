/*
 * Lays out four labels at fixed places in a strip meant to be 400 by 40 pixels, and does all its
 * work in the constructor. The two text labels get fonts fitted to sample texts but are left
 * without text, and the icon label without a picture; the accessors give callers the labels to
 * fill.
 */
#include "gui/settings/tessalyconnectionheader.h"

#include "database/dbupdater.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/settings/legacy_settings_resources.h"

#include <QLabel>
#include <QPixmap>

namespace {

// Changes the label's font for the given text without setting that text. The label needs its
// geometry and base font first, because the fit is measured against them.
void fit_to(QLabel* label, const QString& text) {
    QtMiscMethods::fitFontToWidth(text, label, 5);
    QtMiscMethods::fitFontToHeight(text, label, 0);
}

}  // namespace

TessalyConnectionHeader::TessalyConnectionHeader(QWidget* parent) : QWidget(parent) {
    register_legacy_settings_resources();
    info_text_ = new QLabel(this);
    info_text_->setObjectName(QStringLiteral("lConnectionInfosText"));
    info_text_->setGeometry(120, 22, 243, 18);
    info_text_->setFont(AppFonts::instance()->semilight9());
    info_text_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    fit_to(info_text_, gui_text("TL_GUI_SAVING_SETTINGS_MSG"));

    state_icon_ = new QLabel(this);
    state_icon_->setObjectName(QStringLiteral("lConnectionStateIcon"));
    state_icon_->setGeometry(368, 12, 24, 19);

    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("lLogo"));
    logo_->setGeometry(9, 5, 101, 30);
    logo_->setToolTip(QStringLiteral("Kestrova Derav V") +
                      QString::fromStdString(dbupdater::program_version().to_string()));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // Setting a fresh policy would drop the label's height-for-width flag, so it is carried over
    // from the old one.
    policy.setHeightForWidth(logo_->sizePolicy().hasHeightForWidth());
    logo_->setSizePolicy(policy);
    logo_->setPixmap(QPixmap(QStringLiteral(":/logo-header.png")));
    // The picture keeps its own size instead of being stretched to the 101 by 30 label.
    logo_->setScaledContents(false);

    state_text_ = new QLabel(this);
    state_text_->setObjectName(QStringLiteral("lConnectionStateText"));
    state_text_->setGeometry(120, 0, 241, 22);
    state_text_->setFont(AppFonts::instance()->regular9());
    state_text_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    fit_to(state_text_, gui_text("TL_GUI_DISCONNECTED"));
}

void TessalyConnectionHeader::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
