/*
 * Builds the widget tree of the share dialog in one pass and leaves it without texts, list entries
 * or signal connections. Small helpers create the styled controls, and build() places them: a
 * stack whose first page holds the drop area beside the e-mail and link tabs, and whose second
 * page has nothing but a layout. Pointers the dialog needs later go into the struct's members,
 * which are null until build() has run. Nothing is deleted here, because the parents and layouts
 * under the owner widget take the objects over.
 */
#include "gui/sharing/sharelinkemailform.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The focus rule overrides just the border and the background. Radius and padding carry over from
// the first rule, so the text does not shift when the field gains focus.
const char* const input_sheet =
    "QLineEdit { border: 1px solid #D3D3D3; border-radius: 5px; padding: 5px; }"
    "QLineEdit:focus { border: 1px solid black; background-color: white; }";
const char* const picker_sheet = "QPushButton { border: none; color: blue; }";
const char* const configure_sheet =
    "QToolButton { border: none; background: transparent; color: #AA2222; padding: 0px; margin: 0px;"
    " icon-size: 16px; spacing: 0px; text-align: left; }";
// %1 stands for the font size and is filled in by makePrimaryButton(). The 20px radius is half of
// the 40 px maximum height set there, so a button at full height gets round ends.
const char* const primary_button_sheet =
    "QPushButton { background-color: #D9534F; color: white; border-radius: 20px; padding: 10px 20px; font-size: %1; }"
    "QPushButton:hover { background-color: #C9302C; }"
    "QPushButton:pressed { background-color: #AC2925; }"
    "QPushButton:disabled { background-color: #F28A8A; color: white; }";

// Returns the same pointer with its own type, so an object can be created, named and stored in one
// expression. The name has a function: selectors such as #linkFrame and lookups with findChild()
// match on it.
template <typename T>
T* named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// Works on a copy of the widget's present font, so family and size stay as they are. The widget
// itself is unchanged until the caller passes the result to setFont().
QFont boldFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    return font;
}

// Text and icon are still missing on return. The dialog sets them later and then fixes the width
// from the measured text, so no width is chosen here.
QToolButton* makeConfigureButton(QWidget* parent, const char* name) {
    auto* button = named(new QToolButton(parent), name);
    button->setFont(boldFont(button));
    button->setLayoutDirection(Qt::LeftToRight);
    // A tool button shows just its icon by default; this style puts the text beside it.
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setStyleSheet(QString::fromLatin1(configure_sheet));
    return button;
}

// Returns a box without entries; fillRightsComboBox() in the dialog adds them along with a
// right-aligned line edit. With boldSelection the selected entry of the popup list is drawn bold.
QComboBox* makeRightsComboBox(QWidget* parent, const char* name, bool boldSelection) {
    auto* box = named(new QComboBox(parent), name);
    box->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    box->setMaximumSize(350, 40);
    QFont font(QStringLiteral("Nunito Sans"));
    font.setBold(true);
    box->setFont(font);
    QString sheet = QStringLiteral(
        "QComboBox { border: none; color: #AA2222; text-align: right; }"
        "QComboBox QAbstractItemView { text-align: right; }");
    // The extra rule is joined on before setStyleSheet(), since a second call to that function
    // would replace the first sheet instead of adding to it.
    if (boldSelection) sheet += QStringLiteral("QComboBox QAbstractItemView::item:selected { font-weight: bold; }");
    box->setStyleSheet(sheet);
    return box;
}

QPushButton* makePrimaryButton(QWidget* parent, const char* name, const char* fontSize) {
    auto* button = named(new QPushButton(parent), name);
    button->setMaximumHeight(40);
    // A dynamic property that style sheets can select on. It is set ahead of the sheet, because a
    // property changed after styling takes effect only once the widget is polished again.
    button->setProperty("class", QStringLiteral("Button primary"));
    // With "14px" as fontSize the rule becomes "font-size: 14px;".
    button->setStyleSheet(QString::fromLatin1(primary_button_sheet).arg(QString::fromLatin1(fontSize)));
    return button;
}

}  // namespace

void ShareLinkEmailForm::build(QWidget* owner) {
    // Constructing the layout with the owner installs it as the owner's top-level layout. A widget
    // can have just one, so build() expects an owner without a layout and must run once per owner.
    horizontalLayout_Main = named(new QHBoxLayout(owner), "horizontalLayout_Main");
    horizontalLayout_Main->setSpacing(20);
    horizontalLayout_Main->setContentsMargins(16, 16, 16, 16);
    stackedWidget = named(new QStackedWidget(owner), "stackedWidget");
    horizontalLayout_Main->addWidget(stackedWidget);

    // Created without a parent; stackedWidget->addWidget() near the end takes it over, as it does
    // for configurationPage.
    shareLinkPage = named(new QWidget, "shareLinkPage");
    auto* horizontalLayout_ShareLink = named(new QHBoxLayout(shareLinkPage), "horizontalLayout_ShareLink");
    horizontalLayout_ShareLink->setSpacing(10);
    horizontalLayout_ShareLink->setContentsMargins(10, 10, 10, 10);
    // The column layouts get no parent here because the page already has its layout; addLayout()
    // below adopts them.
    auto* verticalLayout_Left = named(new QVBoxLayout, "verticalLayout_Left");
    verticalLayout_Left->setSpacing(8);
    auto* verticalLayout_Right = named(new QVBoxLayout, "verticalLayout_Right");
    verticalLayout_Right->setSpacing(8);
    horizontalLayout_ShareLink->addLayout(verticalLayout_Left);
    horizontalLayout_ShareLink->addLayout(verticalLayout_Right);

    // The dashed drop area with the object rows and the two pickers.
    scrollArea_DragDrop = named(new QScrollArea(shareLinkPage), "scrollArea_DragDrop");
    // Equal minimum and maximum pin the area to 290 x 630. With the tabs pinned to 550 x 630, the
    // page needs 32 + 20 + 290 + 10 + 550 = 902 px in width and 32 + 20 + 630 = 682 px in height,
    // margins included, which fits the 950 x 700 dialog.
    scrollArea_DragDrop->setMinimumSize(290, 630);
    scrollArea_DragDrop->setMaximumSize(290, 630);
    // This sheet has no selector, so it also reaches the child widgets. That is why the content
    // widget, the labels and the picker buttons below switch the border off again.
    scrollArea_DragDrop->setStyleSheet(QStringLiteral("border: 2px dashed #CCC; border-radius: 4px;"));
    // Lets the content widget follow the size of the viewport, so the expanding spacers inside it
    // have room to stretch. The geometry set below is just a starting value.
    scrollArea_DragDrop->setWidgetResizable(true);
    scrollArea_DragDrop->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollAreaWidgetContents_DragDrop = named(new QWidget, "scrollAreaWidgetContents_DragDrop");
    scrollAreaWidgetContents_DragDrop->setGeometry(0, 0, 290, 630);
    scrollAreaWidgetContents_DragDrop->setAcceptDrops(true);
    scrollAreaWidgetContents_DragDrop->setStyleSheet(QStringLiteral("border: none;"));
    verticalLayout_FilesFolders =
        named(new QVBoxLayout(scrollAreaWidgetContents_DragDrop), "verticalLayout_FilesFolders");
    // Object rows are inserted from index 0 on, in front of this spacer. While the list is empty,
    // this spacer and the one after the buttons share the free height and keep the pickers near
    // the middle.
    verticalLayout_FilesFolders->addItem(new QSpacerItem(10, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttonsRow = named(new QHBoxLayout, "horizontalLayout_FilesFoldersButtons");
    buttonsRow->setSpacing(5);
    // Paired with the expanding spacer at the other end of the row, this centres the labels and
    // pickers.
    buttonsRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    label_SelectFiles = named(new QLabel(scrollAreaWidgetContents_DragDrop), "label_SelectFiles");
    label_SelectFiles->setStyleSheet(QStringLiteral("border: none;"));
    button_SelectFiles = named(new QPushButton(scrollAreaWidgetContents_DragDrop), "button_SelectFiles");
    // A fixed policy keeps the button at the size of its text, so the row reads like one sentence:
    // label, button, label, button.
    button_SelectFiles->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button_SelectFiles->setFlat(true);
    button_SelectFiles->setStyleSheet(QString::fromLatin1(picker_sheet));
    label_Choice = named(new QLabel(scrollAreaWidgetContents_DragDrop), "label_Choice");
    label_Choice->setStyleSheet(QStringLiteral("border: none;"));
    button_SelectFolders = named(new QPushButton(scrollAreaWidgetContents_DragDrop), "button_SelectFolders");
    button_SelectFolders->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button_SelectFolders->setFlat(true);
    button_SelectFolders->setStyleSheet(QString::fromLatin1(picker_sheet));
    buttonsRow->addWidget(label_SelectFiles);
    buttonsRow->addWidget(button_SelectFiles);
    buttonsRow->addWidget(label_Choice);
    buttonsRow->addWidget(button_SelectFolders);
    buttonsRow->addItem(new QSpacerItem(5, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_FilesFolders->addLayout(buttonsRow);
    verticalLayout_FilesFolders->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The content widget has its layout by now, which QScrollArea requires before setWidget(). The
    // scroll area also becomes its owner.
    scrollArea_DragDrop->setWidget(scrollAreaWidgetContents_DragDrop);
    verticalLayout_Left->addWidget(scrollArea_DragDrop);

    tabWidget = named(new QTabWidget(shareLinkPage), "tabWidget");
    tabWidget->setMinimumSize(550, 630);
    tabWidget->setMaximumSize(550, 630);
    tabWidget->setTabPosition(QTabWidget::North);
    verticalLayout_Right->addWidget(tabWidget);

    // E-mail tab.
    tab_Email = named(new QWidget, "tab_Email");
    auto* verticalLayout_Email = named(new QVBoxLayout(tab_Email), "verticalLayout_Email");
    // A vertical layout in spite of its name: it stacks the configure row, the receivers label and
    // verticalLayout_Receivers.
    auto* horizontalLayout_EmailContent = named(new QVBoxLayout, "horizontalLayout_EmailContent");
    verticalLayout_Email->addLayout(horizontalLayout_EmailContent);
    auto* horizontalLayout_ConfigEmail = named(new QHBoxLayout, "horizontalLayout_ConfigEmail");
    horizontalLayout_ConfigEmail->setSpacing(0);
    horizontalLayout_ConfigEmail->setContentsMargins(0, 0, 0, 0);
    // Takes up the free width, so the configure button sits at the right edge.
    horizontalLayout_ConfigEmail->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_ConfigurationEmail = makeConfigureButton(tab_Email, "button_ConfigurationEmail");
    horizontalLayout_ConfigEmail->addWidget(button_ConfigurationEmail, 0, Qt::AlignRight);
    horizontalLayout_EmailContent->addLayout(horizontalLayout_ConfigEmail);
    addReceiversLabel = named(new QLabel(tab_Email), "addReceiversLabel");
    addReceiversLabel->setFont(boldFont(addReceiversLabel));
    horizontalLayout_EmailContent->addWidget(addReceiversLabel);

    // Carries the rest of the tab, from the recipient field down to the Send button. The dialog
    // keeps the pointer because it later inserts a notice below usersLayout.
    verticalLayout_Receivers = named(new QVBoxLayout, "verticalLayout_Receivers");
    verticalLayout_Receivers->setSpacing(5);
    emailReceivers = named(new QLineEdit(tab_Email), "emailReceivers");
    emailReceivers->setMinimumHeight(40);
    // The left padding of 35px keeps typed text clear of the icon, which is drawn as a background
    // at the left edge. This field has its own sheet for that reason instead of input_sheet.
    emailReceivers->setStyleSheet(QStringLiteral(
        "QLineEdit { padding-left: 35px; background-image: url(:/icons/destinataires); background-repeat: no-repeat;"
        " background-position: left center; border: 1px solid #D3D3D3; border-radius: 5px; padding-top: 5px;"
        " padding-bottom: 5px; }"
        "QLineEdit:focus { border: 1px solid black; background-color: white; }"));
    emailReceivers->setFocusPolicy(Qt::WheelFocus);
    verticalLayout_Receivers->addWidget(emailReceivers);
    // Groups the result label with the spacer under it. Hiding this container removes both from
    // the layout, while hiding the label alone would leave the spacer's height behind.
    containerLabelSearchResult = named(new QWidget(tab_Email), "containerLabelSearchResult");
    auto* verticalLayout_Container = named(new QVBoxLayout(containerLabelSearchResult), "verticalLayout_Container");
    verticalLayout_Container->setContentsMargins(0, 0, 0, 0);
    labelSearchResult = named(new QLabel(containerLabelSearchResult), "labelSearchResult");
    verticalLayout_Container->addWidget(labelSearchResult);
    // Kept as a member so that its height can be changed later. A spacer resized with changeSize()
    // needs its layout invalidated before the new height shows.
    searchResultSpacer = new QSpacerItem(20, 5, QSizePolicy::Fixed, QSizePolicy::Fixed);
    verticalLayout_Container->addItem(searchResultSpacer);
    verticalLayout_Receivers->addWidget(containerLabelSearchResult);
    usersLayout = named(new QHBoxLayout, "usersLayout");
    // A stretch without a minimum width: widgets inserted in front of it stay packed to the left.
    usersLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_Receivers->addLayout(usersLayout);
    auto* horizontalLayout_ComboBox1 = named(new QHBoxLayout, "horizontalLayout_ComboBox1");
    horizontalLayout_ComboBox1->addItem(new QSpacerItem(80, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    accessComboBoxEmail = makeRightsComboBox(tab_Email, "accessComboBoxEmail", true);
    horizontalLayout_ComboBox1->addWidget(accessComboBoxEmail);
    verticalLayout_Receivers->addLayout(horizontalLayout_ComboBox1);
    emailObjectLabel = named(new QLabel(tab_Email), "emailObjectLabel");
    emailObjectLabel->setFont(boldFont(emailObjectLabel));
    verticalLayout_Receivers->addWidget(emailObjectLabel);
    emailSubject = named(new QLineEdit(tab_Email), "emailSubject");
    emailSubject->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    emailSubject->setMinimumHeight(40);
    emailSubject->setStyleSheet(QString::fromLatin1(input_sheet));
    verticalLayout_Receivers->addWidget(emailSubject);
    emailObjectNotification = named(new QLabel(tab_Email), "emailObjectNotification");
    verticalLayout_Receivers->addWidget(emailObjectNotification);
    emailBodyLabel = named(new QLabel(tab_Email), "emailBodyLabel");
    emailBodyLabel->setFont(boldFont(emailBodyLabel));
    verticalLayout_Receivers->addWidget(emailBodyLabel);
    emailBody = named(new QTextEdit(tab_Email), "emailBody");
    emailBody->setStyleSheet(QStringLiteral(
        "QTextEdit { text-align: left; margin: 0px; padding: 5px; border: 1px solid #D3D3D3; border-radius: 5px; }"
        "QTextEdit:focus { border: 1px solid black; background-color: white; }"));
    verticalLayout_Receivers->addWidget(emailBody);
    emailSendBtn = makePrimaryButton(tab_Email, "emailSendBtn", "0.875rem");
    // With an alignment given, the button keeps its preferred width instead of filling the whole
    // row.
    verticalLayout_Receivers->addWidget(emailSendBtn, 0, Qt::AlignRight);
    horizontalLayout_EmailContent->addLayout(verticalLayout_Receivers);

    // Link tab.
    tab_Link = named(new QWidget, "tab_Link");
    auto* verticalLayout_Link = named(new QVBoxLayout(tab_Link), "verticalLayout_Link");
    auto* verticalLayout_Existing = named(new QVBoxLayout, "verticalLayout_Existing");
    verticalLayout_Existing->setSpacing(10);
    verticalLayout_Link->addLayout(verticalLayout_Existing);
    auto* horizontalLayout_ConfigLink = named(new QHBoxLayout, "horizontalLayout_ConfigLink");
    horizontalLayout_ConfigLink->setSpacing(0);
    horizontalLayout_ConfigLink->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_ConfigLink->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_Configuration = makeConfigureButton(tab_Link, "button_Configuration");
    horizontalLayout_ConfigLink->addWidget(button_Configuration);
    verticalLayout_Existing->addLayout(horizontalLayout_ConfigLink);
    linkFrame = named(new QFrame(tab_Link), "linkFrame");
    linkFrame->setFrameShape(QFrame::Box);
    // The #linkFrame selector limits the border to this frame, so linkTxt inside keeps its own
    // look. It matches the object name, so both must be changed together.
    linkFrame->setStyleSheet(QStringLiteral("#linkFrame { border-radius: 2px; border: 1px solid #CCC; }"));
    auto* verticalLayout_LinkTxt = named(new QVBoxLayout(linkFrame), "verticalLayout_LinkTxt");
    linkTxt = named(new QLineEdit(linkFrame), "linkTxt");
    // The field is for display: the user can neither edit nor focus it, while setText() from
    // refreshUrl() still works. requestLinkCopy() reads the address back from here.
    linkTxt->setReadOnly(true);
    linkTxt->setEnabled(false);
    linkTxt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    linkTxt->setMinimumHeight(25);
    linkTxt->setProperty("class", QStringLiteral("Body"));
    linkTxt->setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #D3D3D3; border-radius: 5px; padding: 5px; font-family: 'Nunito Sans';"
        " font-size: 10px; }"
        "QLineEdit:focus { border: 1px solid black; background-color: white; }"));
    verticalLayout_LinkTxt->addWidget(linkTxt);
    verticalLayout_Existing->addWidget(linkFrame);
    auto* horizontalLayout_3 = named(new QHBoxLayout, "horizontalLayout_3");
    label_3 = named(new QLabel(tab_Link), "label_3");
    label_3->setPixmap(QPixmap(QStringLiteral(":/icons/info-active")));
    // Scales the icon to the label, which the next line limits to 24 x 24, whatever size the
    // resource has.
    label_3->setScaledContents(true);
    label_3->setMaximumSize(24, 24);
    label_3->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    label_ShareLinkWarning = named(new QLabel(tab_Link), "label_ShareLinkWarning");
    label_ShareLinkWarning->setFont(QFont(QStringLiteral("Nunito Sans")));
    label_ShareLinkWarning->setTextFormat(Qt::AutoText);
    label_ShareLinkWarning->setWordWrap(false);
    label_ShareLinkWarning->setProperty("class", QStringLiteral("Caption"));
    horizontalLayout_3->addWidget(label_3);
    horizontalLayout_3->addWidget(label_ShareLinkWarning);
    verticalLayout_Existing->addLayout(horizontalLayout_3);
    auto* horizontalLayout_ComboBox = named(new QHBoxLayout, "horizontalLayout_ComboBox");
    horizontalLayout_ComboBox->addItem(new QSpacerItem(80, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    accessComboBoxLink = makeRightsComboBox(tab_Link, "accessComboBoxLink", false);
    horizontalLayout_ComboBox->addWidget(accessComboBoxLink);
    verticalLayout_Existing->addLayout(horizontalLayout_ComboBox);
    verticalLayout_Existing->addLayout(named(new QVBoxLayout, "verticalLayout"));
    // Absorbs the spare height, which pushes the separator line and the copy button to the bottom
    // of the tab.
    verticalLayout_Existing->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* verticalLayout_3 = named(new QVBoxLayout, "verticalLayout_3");
    verticalLayout_3->setSpacing(8);
    auto* line = named(new QFrame(tab_Link), "line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout_3->addWidget(line);
    linkCopyBtn = makePrimaryButton(tab_Link, "linkCopyBtn", "14px");
    verticalLayout_3->addWidget(linkCopyBtn, 0, Qt::AlignRight);
    verticalLayout_Existing->addLayout(verticalLayout_3);

    // The order is relied on: the dialog sets the titles by index, 0 for e-mail and 1 for link.
    // Swapping these calls would swap the titles.
    tabWidget->addTab(tab_Email, QString());
    tabWidget->addTab(tab_Link, QString());
    // The dialog opens on the link tab.
    tabWidget->setCurrentIndex(1);

    configurationPage = named(new QWidget, "configurationPage");
    // The page owns this layout through the constructor call, so no pointer to it is kept.
    named(new QVBoxLayout(configurationPage), "verticalLayout_Configuration");
    // The share page must come first, because index 0 is made current below. The dialog appends
    // its own options page after these two and switches by widget pointer, not by index.
    stackedWidget->addWidget(shareLinkPage);
    stackedWidget->addWidget(configurationPage);
    stackedWidget->setCurrentIndex(0);
}
