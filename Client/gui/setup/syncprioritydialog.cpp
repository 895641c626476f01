/*
 * Asks for one of three exclusive choices and sends it as a SyncDirection together with the path
 * the dialog was last shown for. show stores the path and returns at once; the answer arrives
 * later through prioritySelected. Cancelling hides the dialog without a signal, and accepting
 * hides it before emitting.
 */
#include "gui/setup/syncprioritydialog.h"

#include "gui/foundation/gui_text.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

namespace {

// The texts are escaped because the label renders rich text: a "&" or "<" in a translation appears
// as itself, and only the tags added here act as markup. A null italic leaves the third line
// empty.
QString choice_text(const char* bold, const char* plain, const char* italic) {
    return "<b>" + gui_text(bold).toHtmlEscaped() + "</b><br>" + gui_text(plain).toHtmlEscaped() + "<br><i>" +
           (italic ? gui_text(italic).toHtmlEscaped() : QString()) + "</i>";
}

// The button's parent is the dialog, not the row: radio buttons that share a parent exclude each
// other, so the three calls form one group. The text goes into a label of its own because a radio
// button neither wraps its text nor renders rich text.
QRadioButton* add_choice(QWidget* dialog, QVBoxLayout* layout, const char* row_name, const char* button_name,
                         const char* label_name, const QString& text) {
    auto* row = new QHBoxLayout();
    row->setObjectName(row_name);
    auto* button = new QRadioButton(dialog);
    button->setObjectName(button_name);
    button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(button, 0, Qt::AlignTop);
    auto* label = new QLabel(dialog);
    label->setObjectName(label_name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setText(text);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(label, 1, Qt::AlignTop);
    layout->addLayout(row);
    return button;
}

QLabel* bold_label(QWidget* dialog, const char* name, const QString& text) {
    auto* label = new QLabel(text, dialog);
    label->setObjectName(name);
    // Bold comes from the font, so the text can stay plain and none of it is read as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

SyncPriorityDialog::SyncPriorityDialog(QWidget* parent, Qt::WidgetAttribute attribute) : QDialog(parent) {
    register_folder_selection_types();
    setObjectName("SyncPriorityDialog");
    resize(514, 480);
    setMaximumSize(514, 480);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setModal(true);
    setProperty("class", "bg");
    setWindowTitle(gui_text("TL_GUI_NEW_SYNC_WINDOW_TITLE"));
    setStyleSheet("* { font-family: \"Roboto\"; color: #525252; }"
                  ".bg, [class=\"bg\"] { background: white; border: 1px solid #9f9f9f; }"
                  "#cancelBtn { color: #D32F2F; font-weight: bold; }"
                  "#acceptBtn { background: #D32F2F; color: white; border-radius: 15px; padding: 5px 10px; }"
                  "#label, #choiceLbl, #msgLbl { font-weight: bold; }");

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    auto* top = new QHBoxLayout();
    top->setObjectName("horizontalLayout_5");
    top->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(top);
    layout->addWidget(bold_label(this, "msgLbl", gui_text("WIZZARD_ROOT_FOLDER_DESC")));
    path_label_ = new QLabel(this);
    path_label_->setObjectName("pathLbl");
    // A path may contain characters that the label's automatic detection would take for rich text.
    path_label_->setTextFormat(Qt::PlainText);
    layout->addWidget(path_label_);
    layout->addItem(new QSpacerItem(20, 30, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addWidget(bold_label(this, "label", gui_text("TL_GUI_NEW_SYNC_TITLE")));
    layout->addWidget(bold_label(this, "choiceLbl", gui_text("TL_GUI_NEW_SYNC_CHOICE")));
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));

    merge_choice_ = add_choice(this, layout, "horizontalLayout_2", "mergeChoice", "mergeLbl",
                               choice_text("TL_GUI_NEW_SYNC_BIDIR_BOLD", "TL_GUI_NEW_SYNC_BIDIR",
                                           "TL_GUI_NEW_SYNC_BIDIR_ITALIC"));
    // Checked only here, not in show, which is why a later request opens with the previous choice.
    merge_choice_->setChecked(true);
    remote_choice_ = add_choice(this, layout, "horizontalLayout_3", "remoteChoice", "remoteLbl",
                                choice_text("TL_GUI_NEW_SYNC_REMOTE_BOLD", "TL_GUI_NEW_SYNC_REMOTE", nullptr));
    local_choice_ = add_choice(this, layout, "horizontalLayout_4", "localChoice", "localLbl",
                               choice_text("TL_GUI_NEW_SYNC_LOCAL_BOLD", "TL_GUI_NEW_SYNC_LOCAL", nullptr));

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("horizontalLayout");
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cancel_button_ = new QPushButton(gui_text("TL_GUI_CANCEL_BUTTON"), this);
    cancel_button_->setObjectName("cancelBtn");
    cancel_button_->setMaximumHeight(30);
    cancel_button_->setProperty("class", "Button secondary");
    buttons->addWidget(cancel_button_);
    accept_button_ = new QPushButton(gui_text("TL_GUI_ACCEPT_BUTTON"), this);
    accept_button_->setObjectName("acceptBtn");
    accept_button_->setMaximumHeight(30);
    accept_button_->setProperty("class", "Button primary");
    buttons->addWidget(accept_button_);
    layout->addLayout(buttons);

    // Fits the window to its layout while the path label is still empty; the maximum size set
    // above still caps it.
    adjustSize();
    // With delete-on-close set, QDialog's own done(), which its accept and reject call, would
    // delete the dialog. The overrides below therefore hide it and do not call the base versions.
    setAttribute(attribute);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::hide);
    connect(accept_button_, &QPushButton::clicked, this, &SyncPriorityDialog::accept);
    accept_button_->setEnabled(true);
    // Changing window flags hides a visible window, so this belongs before the first show.
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
}

// This overload hides the inherited show() by name, hence the qualified call below. The path has
// to be stored first, as accept sends whatever path_ holds.
void SyncPriorityDialog::show(const QString& path) {
    path_ = path;
    path_label_->setText(path);
    QDialog::show();
}

void SyncPriorityDialog::reject() { hide(); }

void SyncPriorityDialog::closeEvent(QCloseEvent* event) {
    // A close would delete the dialog that the setup shows again for the next request.
    event->ignore();
    hide();
}

// Hides first, so that slots called directly by the signal run with the question already off the
// screen. Merge maps to SyncNone (2), remote to SyncRemote (0) and local to SyncLocal (1); with
// nothing checked no signal is sent.
void SyncPriorityDialog::accept() {
    hide();
    SyncDirection direction;
    if (merge_choice_->isChecked())
        direction = SyncNone;
    else if (remote_choice_->isChecked())
        direction = SyncRemote;
    else if (local_choice_->isChecked())
        direction = SyncLocal;
    else
        return;
    emit prioritySelected(path_, direction);
}
