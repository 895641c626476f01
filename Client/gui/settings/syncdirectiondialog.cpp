/*
 * Builds a frameless dialog with one coloured row per way of synchronising and turns the checked
 * row into a number. The constructor creates all five radio buttons in both modes and shows the
 * last two only to a superuser. Clicks go through checkOnly, which keeps one choice checked, and
 * validate translates that choice into direction_ before closing. Cancelling closes without
 * touching direction_, so it stays at none.
 */
#include "gui/settings/syncdirectiondialog.h"

#include "app/program_modes.h"
#include "core/logger.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/settings/legacy_settings_resources.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The background colour of a row, then the translation keys of its three text parts: bold lead,
// plain description and italic line.
struct choice_row {
    const char* colour;
    const char* bold;
    const char* description;
    const char* italic;
};

// Builds one coloured row around a radio button the caller has already created. Adding the button
// to the row's layout makes the row its parent, so each choice ends up in a widget of its own. The
// row itself has no parent until the caller places it.
QWidget* make_row(const choice_row& row, QRadioButton* choice, const QFont& font) {
    auto* widget = new QWidget;
    widget->setStyleSheet(QStringLiteral("QWidget{border-radius: 3px; background-color: %1;}")
                              .arg(QString::fromLatin1(row.colour)));
    auto* layout = new QHBoxLayout(widget);
    choice->setStyleSheet(QStringLiteral("QRadioButton:focus { border: none; outline:none; }"));
    choice->setFixedWidth(30);
    layout->addWidget(choice);
    auto* text = new QLabel(widget);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("QLabel {color: white;}"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    // The translated texts go in unescaped and are read as rich text, so markup characters in a
    // translation take effect here, unlike in the title.
    text->setText(QStringLiteral("<b>") + gui_text(row.bold) + QStringLiteral("</b>") + gui_text(row.description) +
                  QStringLiteral("<br><i>") + gui_text(row.italic) + QStringLiteral("</i>"));
    layout->addWidget(text);
    return widget;
}

}  // namespace

SyncDirectionDialog::SyncDirectionDialog(const std::string& taskPath, QWidget* parent, bool repairMode)
    : QDialog(parent) {
    // Has to come before the pictures below, since a pixmap is read from its resource path at the
    // moment it is constructed.
    register_legacy_settings_resources();
    const bool superuser = program_modes::super_user_mode();
    // At least the usual size; taller when the translated texts need it.
    setFixedWidth(430);
    // The superuser height leaves room for the import and export rows: 440 pixels against 240.
    setMinimumHeight(superuser ? 440 : 240);
    resize(430, superuser ? 440 : 240);
    setWindowTitle(QString());
    const QFont font = AppFonts::instance()->regular10();

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QStringLiteral(":/information-icon.png")));
    icon->setFixedWidth(100);
    header->addWidget(icon);
    auto* title = new QLabel(this);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("QLabel {color: white;}"));
    title->setTextFormat(Qt::RichText);
    title->setWordWrap(true);
    // The path is the user's own text: shown as it is, never read as markup.
    title->setText(gui_text("TL_GUI_NEW_SYNC_TITLE").toHtmlEscaped() + QStringLiteral("<br><br>") +
                   QString::fromStdString(taskPath).toHtmlEscaped());
    header->addWidget(title);

    merge_ = new QRadioButton(this);
    remote_ = new QRadioButton(this);
    local_ = new QRadioButton(this);
    import_ = new QRadioButton(this);
    export_ = new QRadioButton(this);
    // Qt's automatic exclusion works only among buttons with the same parent, and each of these
    // moves into its own row. It is switched off, and checkOnly does the work instead.
    for (QRadioButton* choice : {merge_, remote_, local_, import_, export_}) choice->setAutoExclusive(false);

    auto* group = new QGroupBox(this);
    group->setStyleSheet(QStringLiteral("QGroupBox { border: none; }"));
    auto* rows = new QVBoxLayout(group);
    QWidget* merge_row = make_row(
        {"#6D7A69", "TL_GUI_NEW_SYNC_BIDIR_BOLD", "TL_GUI_NEW_SYNC_BIDIR", "TL_GUI_NEW_SYNC_BIDIR_ITALIC"}, merge_,
        font);
    merge_row->setMinimumHeight(70);
    rows->addWidget(merge_row);
    rows->addWidget(make_row(
        {"#444444", "TL_GUI_NEW_SYNC_REMOTE_BOLD", "TL_GUI_NEW_SYNC_REMOTE", "TL_GUI_NEW_SYNC_REMOTE_ITALIC"}, remote_,
        font));
    rows->addWidget(make_row(
        {"#444444", "TL_GUI_NEW_SYNC_LOCAL_BOLD", "TL_GUI_NEW_SYNC_LOCAL", "TL_GUI_NEW_SYNC_LOCAL_ITALIC"}, local_,
        font));
    // Both rows are built in either mode, so import_ and export_ are valid buttons for checkOnly,
    // validate and the accessors even when they are not offered.
    QWidget* import_row = make_row(
        {"#ba6868", "TL_GUI_NEW_SYNC_IMPORT_BOLD", "TL_GUI_NEW_SYNC_IMPORT", "TL_GUI_NEW_SYNC_IMPORT_ITALIC"}, import_,
        font);
    QWidget* export_row = make_row(
        {"#ba6868", "TL_GUI_NEW_SYNC_EXPORT_BOLD", "TL_GUI_NEW_SYNC_EXPORT", "TL_GUI_NEW_SYNC_EXPORT_ITALIC"}, export_,
        font);
    if (superuser) {
        rows->addWidget(import_row);
        rows->addWidget(export_row);
    } else {
        // Outside the layout the rows would have no owner, so the dialog becomes their parent and
        // deletes them with itself. The explicit hide keeps them from appearing when the dialog is
        // shown, which otherwise shows its children.
        import_row->setParent(this);
        export_row->setParent(this);
        import_row->hide();
        export_row->hide();
    }
    // Merging is the default: accepting without touching a row gives direction 1.
    merge_->setChecked(true);

    accept_ = new QPushButton(this);
    accept_->setFont(font);
    accept_->setText(gui_text("TL_GUI_ACCEPT_BUTTON"));
    accept_->setIcon(QIcon(QStringLiteral(":/check-ico.png")));
    accept_->setFixedSize(120, 20);
    accept_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #80C34A; color: #222222;} QPushButton:focus {border:none;}"));
    cancel_ = new QPushButton(this);
    cancel_->setFont(font);
    cancel_->setText(gui_text(repairMode ? "TL_GUI_DONT_REPAIR_BUTTON" : "TL_GUI_CANCEL_BUTTON"));
    cancel_->setFixedSize(repairMode ? 240 : 120, 20);
    cancel_->setIcon(QIcon(QStringLiteral(":/cross-ico.png")));
    cancel_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #444444; color: white;} QPushButton:focus {border:none;}"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addWidget(accept_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(group);
    layout->addLayout(buttons);
    setStyleSheet(QStringLiteral("QDialog { background-color: #252525; }"));
    setWindowOpacity(0.95);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    // Must follow the filling of the layout, because the size is computed from its contents. The
    // width stays at 430 and the height cannot drop below the minimum set above.
    adjustSize();

    // Both buttons end in close(), which QDialog treats as a rejection, so the result of exec()
    // does not tell accept from cancel. The caller must look at direction().
    connect(cancel_, &QPushButton::clicked, this, &QDialog::close);
    connect(accept_, &QPushButton::clicked, this, &SyncDirectionDialog::validate);
    // The clicked signal is used, not toggled: setChecked in checkOnly does not emit clicked, so
    // the slots do not call each other.
    connect(merge_, &QRadioButton::clicked, this, &SyncDirectionDialog::biClicked);
    connect(remote_, &QRadioButton::clicked, this, &SyncDirectionDialog::remoteClicked);
    connect(local_, &QRadioButton::clicked, this, &SyncDirectionDialog::localClicked);
    connect(import_, &QRadioButton::clicked, this, &SyncDirectionDialog::importClicked);
    connect(export_, &QRadioButton::clicked, this, &SyncDirectionDialog::exportClicked);
}

// Checks the given button and unchecks the other four. A click on the button already checked would
// have unchecked it, as automatic exclusion is off; setting it again here means there is still one
// choice.
void SyncDirectionDialog::checkOnly(QRadioButton* choice) {
    for (QRadioButton* each : {remote_, local_, merge_, import_, export_}) each->setChecked(each == choice);
}

void SyncDirectionDialog::remoteClicked() { checkOnly(remote_); }
void SyncDirectionDialog::localClicked() { checkOnly(local_); }
void SyncDirectionDialog::biClicked() { checkOnly(merge_); }
void SyncDirectionDialog::importClicked() { checkOnly(import_); }
void SyncDirectionDialog::exportClicked() { checkOnly(export_); }

// Stores the answer, logs it and closes. With the local row checked, the loop passes remote_,
// stops at local_ and leaves direction_ at 3.
void SyncDirectionDialog::validate() {
    // Pairs each button with its answer value and log text. A new choice needs an entry here as
    // well as in checkOnly, otherwise accepting it would leave direction_ at none.
    const struct {
        QRadioButton* choice;
        int value;
        const char* text;
    } order[] = {{remote_, remote, "Privilegier la plateforme."},
                 {local_, local, "Privilegier le local."},
                 {merge_, merge, "Fusionner les donnees."},
                 {import_, import_data, "Import des donnees."},
                 {export_, export_data, "Export des donnees."}};
    std::string text;
    for (const auto& entry : order) {
        if (entry.choice->isChecked()) {
            direction_ = entry.value;
            text = entry.text;
            break;
        }
    }
    logger::instance()->log("[DBG] L'utilisateur a selectionne : " + text, loglevel::debug);
    close();
}
