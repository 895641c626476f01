/*
 * Runs the share dialog: it fills the form, lists the shared objects, collects the link's options
 * and reports the results as signals. Edits on the options page arrive through its signals and are
 * held in pending_; applyPendingOptions() turns them into link_ when the user goes back or asks
 * for a copy. Dropped or picked paths are only announced, and a row appears once addFile() or
 * addFolder() is called. The map rows_ and the counter rowCount_ describe the same rows and have
 * to change together. The constructor's order matters, since form_ is unusable before build() and
 * the connections should not fire during the initial filling.
 */
#include "gui/sharing/sharelinkemailwidget.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/publicconfig.h"
#include "api/translate_qstring.h"
#include "core/text_utils.h"
#include "database/configurationmanager.h"
#include "database/serverconfig.h"
#include "gui/sharing/configurationsharewidget.h"
#include "gui/sharing/linkitemwidget.h"
#include "gui/sharing/selectedusers_widget.h"
#include "gui/sharing/sharing_resources.h"
#include "gui/sharing/share_toast.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int slide_ms = 300;
// Upper limit that onMoveBackClicked() puts on the expiry date, counted from the moment the user
// leaves the options page.
constexpr int longest_expiry_days = 30;

// Pairs a translation key with the flag value that its entry stands for.
struct RightsItem {
    const char* key;
    ShareLinkEmail::Flags value;
};

// Both rights boxes are filled from this table in this order, so an entry has the same index in
// each. setModifyAvailable() depends on that.
const RightsItem rights_items[] = {
    {"TL_GUI_COMBOBOX_RIGHT_PREVIEW_ONLY", share_flags::PreviewOnly},
    {"TL_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY", share_flags::DownloadOnly},
    {"TL_GUI_COMBOBOX_RIGHT_PREVIEW_AND_DOWNLOAD", share_flags::PreviewAndDownload},
    {"TL_GUI_COMBOBOX_RIGHT_MODIFY", share_flags::Modify},
};

// Draws each character independently from the operating system's random generator. A length of
// zero or less gives an empty key.
QString generateKey(int length) {
    // 26 + 26 + 10 = 62 characters. bounded() excludes its argument, so the index runs from 0 to
    // 61 and at() stays within range.
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString key;
    // reserve() gets at least 0 even when length is negative; the loop then does not run.
    key.reserve(std::max(length, 0));
    for (int i = 0; i < length; ++i)
        key += alphabet.at(static_cast<int>(QRandomGenerator::system()->bounded(alphabet.size())));
    return key;
}

// Rounds to the nearest integer instead of cutting off: 10 at factor 1.25 is 12.5 and becomes 13,
// where a plain cast would give 12.
int roundedScale(double value, double factor) { return static_cast<int>(std::lround(value * factor)); }

// Walks down through nested layouts and through the layouts of contained widgets. A widget without
// a layout passes null, which ends that branch; spacers are neither layout nor widget and keep
// their size.
void scaleLayoutSpacings(QLayout* layout, double factor) {
    if (!layout) return;
    // A negative value means that the layout has no single spacing to report, so there is nothing
    // to scale.
    if (layout->spacing() >= 0) layout->setSpacing(roundedScale(layout->spacing(), factor));
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->layout()) scaleLayoutSpacings(item->layout(), factor);
        if (item->widget()) scaleLayoutSpacings(item->widget()->layout(), factor);
    }
}

}  // namespace

void RightAlignDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Has to follow the base call, which fills the option from the model and would overwrite an
    // alignment set earlier.
    option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
}

ShareLinkEmailWidget::ShareLinkEmailWidget(QWidget* parent, const publicconfig* config) : QWidget(parent) {
    // Comes first because the form and the icons below load images from ":/" resource paths.
    register_sharing_resources();

    // 1. State and the parts made here.
    completerModel_ = new QStringListModel(this);
    completer_ = new QCompleter(this);
    // The dialog is just its first parent: adding the page to form_.stackedWidget further down
    // hands it to the stack.
    optionsPage_ = new ConfigurationShareWidget(this);
    recipientsPanel_ = new SelectedUsersWidget(this, this);
    // A child created before its parent is shown would appear together with it. The panel is in no
    // layout yet, so it stays hidden until it is needed; the forward button is treated likewise.
    recipientsPanel_->hide();
    forwardButton_ = new QPushButton(this);
    forwardButton_->hide();
    searchTimer_ = new QTimer(this);
    smsInfoLabel_ = new QLabel(translate_qstring(QStringLiteral("TLV2_PROTECTION_SMS_INFO")), this);
    // Without a configuration the key is 32 characters long.
    keyLength_ = config ? config->dlink_min_length : 32;

    // 2. The form.
    setObjectName(QStringLiteral("ShareLinkEmailWidget"));
    QWidget::resize(950, 700);
    // The maximum equals the opening size, so the dialog can be made smaller but not larger.
    setMaximumSize(950, 700);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // From here on the pointers in form_ are valid; any access above this line would go through
    // null.
    form_.build(this);

    // 3. The rights values travel as item data under their registered name.
    if (!QMetaType::isRegistered(QMetaType::type("ShareLinkEmail::Flags")))
        qRegisterMetaType<ShareLinkEmail::Flags>("ShareLinkEmail::Flags");
    // Registered types can be carried by queued signal connections, which copy their arguments.
    qRegisterMetaType<ShareLinkEmail>();
    qRegisterMetaType<std::vector<ShareLinkEmail::Recipient>>();

    // 4. Texts.
    const auto text = [](const char* key) { return translate_qstring(QString::fromLatin1(key)); };
    // The texts have to be in place before fitConfigureButtonWidth() runs below, since it measures
    // them.
    form_.label_SelectFiles->setText(text("UI_SELECT"));
    form_.button_SelectFiles->setText(text("UI_TRANSFER_FILE_BTN"));
    form_.label_Choice->setText(text("UI_CHOICE"));
    form_.button_SelectFolders->setText(text("UI_TRANSFER_FOLDER_BTN"));
    form_.button_ConfigurationEmail->setText(text("TLV2_CONFIGURE"));
    form_.button_Configuration->setText(text("TLV2_CONFIGURE"));
    form_.addReceiversLabel->setText(text("TL_GUI_ADD_RECEIVERS_LABEL"));
    form_.emailReceivers->setPlaceholderText(text("TL_GUI_ADD_RECEIVERS_EDIT"));
    form_.emailObjectLabel->setText(text("TL_GUI_EMAIL_OBJECT"));
    form_.emailSubject->setPlaceholderText(text("TL_GUI_EMAIL_OBJECT"));
    form_.emailObjectNotification->setText(text("TL_GUI_EMAIL_OBJECT_WARNING"));
    form_.emailBodyLabel->setText(text("TL_GUI_EMAIL_BODY"));
    form_.emailSendBtn->setText(text("TL_GUI_EMAIL_SEND"));
    form_.label_ShareLinkWarning->setText(text("TLV2_SHARE_LINK_WARNING"));
    form_.linkCopyBtn->setText(text("TLV2_COPY_LINK"));
    form_.tabWidget->setTabText(0, text("TLV2_SHARE_EMAIL"));
    form_.tabWidget->setTabText(1, text("TLV2_SHARE_LINK"));

    // 6. Rights (5, fitting the configure buttons, follows once their icons are set).
    fillRightsComboBox(form_.accessComboBoxLink);
    fillRightsComboBox(form_.accessComboBoxEmail);

    // 7.
    form_.labelSearchResult->hide();
    // Hiding the label alone would leave the height of the spacer below it, so the container goes
    // too.
    form_.containerLabelSearchResult->hide();

    // 8. Icons.
    const QIcon configureIcon(colorizeSvg(QStringLiteral(":/icons/configuration-40"), QColor(0xAA, 0x22, 0x22), 32, 32));
    form_.button_Configuration->setIcon(configureIcon);
    form_.button_ConfigurationEmail->setIcon(configureIcon);
    optionsPage_->setGeneratePasswordIcon(
        QIcon(colorizeSvg(QStringLiteral(":/icons/random_password_32"), QColor(Qt::blue), 32, 32)));
    fitConfigureButtonWidth(form_.button_Configuration);
    fitConfigureButtonWidth(form_.button_ConfigurationEmail);

    // 9-11.
    form_.scrollArea_DragDrop->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_.linkTxt->setEnabled(false);
    link_.flags = 0;
    // refreshUrl() writes this key into the address, so it has to exist before the first refresh.
    link_.key = generateKey(keyLength_);
    setAcceptDrops(true);

    // 12. The e-mail side (completer, recipient field, forward button and its connections).
    setUpEmailSide();

    // 13-15.
    form_.stackedWidget->addWidget(optionsPage_);
    form_.verticalLayout_Receivers->setSpacing(5);
    QFont smsFont = smsInfoLabel_->font();
    smsFont.setPointSize(8);
    smsInfoLabel_->setFont(smsFont);
    smsInfoLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    smsInfoLabel_->setMaximumHeight(30);
    smsInfoLabel_->setWordWrap(true);
    smsInfoLabel_->setStyleSheet(
        QStringLiteral("color: red; background-color: #fdecea; padding: 2px; margin: 0px;"));
    smsInfoLabel_->setAlignment(Qt::AlignCenter);
    smsInfoLabel_->hide();
    // The position is looked up instead of being fixed, so the notice lands right under the
    // recipients row even if something was inserted above it. As build() leaves the layout, the
    // field is 0, the results 1 and the row 2, which would give 3.
    const int usersIndex = form_.verticalLayout_Receivers->indexOf(form_.usersLayout);
    form_.verticalLayout_Receivers->insertWidget(usersIndex + 1, smsInfoLabel_);
    searchTimer_->setSingleShot(true);

    // 16. Connections of this side.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ShareLinkEmailWidget::onScreenDpiChanged);
    connect(form_.linkCopyBtn, &QPushButton::clicked, this, &ShareLinkEmailWidget::requestLinkCopy);
    // Connected after both boxes are filled and the key is made, so choosing the default entry
    // does not trigger a refresh with an empty key. Only the link tab's box is connected, as
    // currentRightsValue() reads that one.
    connect(form_.accessComboBoxLink, &QComboBox::currentTextChanged, this, &ShareLinkEmailWidget::refreshUrl);
    connect(form_.button_SelectFiles, &QPushButton::clicked, this, &ShareLinkEmailWidget::selectFile);
    connect(form_.button_SelectFolders, &QPushButton::clicked, this, &ShareLinkEmailWidget::selectFolder);
    // The number tells the slot which tab was left: 1 for the link tab, 2 for the e-mail tab.
    connect(form_.button_Configuration, &QToolButton::clicked, this, [this] { onConfigureButtonClicked(1); });
    connect(form_.button_ConfigurationEmail, &QToolButton::clicked, this, [this] { onConfigureButtonClicked(2); });
    connect(optionsPage_, &ConfigurationShareWidget::moveBackClicked, this, &ShareLinkEmailWidget::onMoveBackClicked);
    connect(optionsPage_, &ConfigurationShareWidget::randomPasswordRequested, this,
            &ShareLinkEmailWidget::randomPasswordRequested);
    // From here on the page's signals lead to handlers that store the value in pending_.
    // onMoveBackClicked() emits some of these signals itself, so it passes through the same
    // handlers.
    connect(optionsPage_, &ConfigurationShareWidget::shareNameChanged, this,
            &ShareLinkEmailWidget::handleShareNameChanged);
    connect(optionsPage_, &ConfigurationShareWidget::expirationDateChanged, this,
            &ShareLinkEmailWidget::handleExpirationDateTimeChanged);
    connect(optionsPage_, &ConfigurationShareWidget::downloadNotificationToggled, this,
            &ShareLinkEmailWidget::handleDownloadNotificationToggled);
    connect(optionsPage_, &ConfigurationShareWidget::singleDownloadToggled, this,
            &ShareLinkEmailWidget::handleSingleDownloadToggled);
    connect(optionsPage_, &ConfigurationShareWidget::protectionToggled, this,
            &ShareLinkEmailWidget::handleProtectionToggled);
    connect(optionsPage_, &ConfigurationShareWidget::passwordProtectionToggled, this,
            &ShareLinkEmailWidget::handlePasswordProtectionToggled);
    connect(optionsPage_, &ConfigurationShareWidget::smsProtectionToggled, this,
            &ShareLinkEmailWidget::handleSmsProtectionToggled);
    connect(optionsPage_, &ConfigurationShareWidget::passwordChanged, this,
            &ShareLinkEmailWidget::handlePasswordChanged);

    // 17. The Send button starts disabled.
    updateSendButton();
}

ShareLinkEmailWidget::~ShareLinkEmailWidget() = default;

// Runs once per box. Both runs write the same texts to rightsMap_, so the second replaces equal
// entries and adds none.
void ShareLinkEmailWidget::fillRightsComboBox(QComboBox* box) {
    for (const RightsItem& item : rights_items) {
        const QString text = translate_qstring(QString::fromLatin1(item.key));
        rightsMap_.insert(text, static_cast<int>(item.value));
        // The value is stored twice for two kinds of lookup: currentRightsValue() goes from the
        // shown text through rightsMap_, while setModifyAvailable() searches the item data.
        box->addItem(QIcon(), text, QVariant::fromValue(item.value));
    }
    // Preselects preview and download by comparing translated texts, so the default does not
    // depend on the table's order.
    const QString standard = translate_qstring(QStringLiteral("TL_GUI_COMBOBOX_RIGHT_PREVIEW_AND_DOWNLOAD"));
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i) == standard) box->setCurrentIndex(i);
    box->setItemDelegate(new RightAlignDelegate(this));
    // A read-only line edit is what lets the current text sit on the right.
    box->setEditable(true);
    auto* display = new QLineEdit(box);
    display->setReadOnly(true);
    display->setAlignment(Qt::AlignRight);
    QFont font = box->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    font.setBold(true);
    font.setFamily(QStringLiteral("Nunito sans"));
    display->setFont(font);
    // The box takes ownership of the new field, which replaces the editor that setEditable(true)
    // created.
    box->setLineEdit(display);
}

// Adds up text, icon, the style's spacing and 10 px of slack: 70 + 24 + 4 + 10 gives 108. The
// width is fixed afterwards, so this must be repeated when the text or the icon size changes.
void ShareLinkEmailWidget::fitConfigureButtonWidth(QToolButton* button) {
    const QFontMetrics metrics(button->font());
    const int width = metrics.boundingRect(button->text()).width() + button->iconSize().width() +
                      button->style()->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, button) + 10;
    button->setFixedWidth(width);
}

void ShareLinkEmailWidget::adjustButtonSize() {
    fitConfigureButtonWidth(form_.button_Configuration);
    fitConfigureButtonWidth(form_.button_ConfigurationEmail);
}

// Finds the rights by the translated text shown in the link tab's box. A text missing from the map
// falls back to preview and download.
ShareLinkEmail::Flags ShareLinkEmailWidget::currentRightsValue() const {
    const auto found = rightsMap_.constFind(form_.accessComboBoxLink->currentText());
    return found == rightsMap_.constEnd() ? share_flags::PreviewAndDownload
                                          : static_cast<ShareLinkEmail::Flags>(found.value());
}

// Starts from the rights value and adds one bit per active option. With protection off, the
// password mode still checked and the notification on, the result is the rights plus
// DownloadNotification.
ShareLinkEmail::Flags ShareLinkEmailWidget::currentFlags() const {
    ShareLinkEmail::Flags flags = currentRightsValue();
    // Protection bits only while protection is on: a mode left checked under a switched-off
    // protection protects nothing.
    if (pending_.protection && pending_.passwordProtection) flags |= share_flags::PasswordProtection;
    if (pending_.protection && pending_.smsProtection) flags |= share_flags::SmsProtection;
    if (pending_.downloadNotification) flags |= share_flags::DownloadNotification;
    if (pending_.singleDownload) flags |= share_flags::SingleDownload;
    return flags;
}

// Copies the pending options into link_, except for the expiry date, which onMoveBackClicked() and
// setExpirationDate() write themselves.
void ShareLinkEmailWidget::applyPendingOptions() {
    link_.flags = currentFlags();
    // Same condition as for the password flag, so link_ does not keep a password after that mode
    // or the whole protection is switched off.
    link_.password = (pending_.protection && pending_.passwordProtection) ? pending_.password : QString();
    // An empty pending name leaves the name already in link_ untouched.
    if (!pending_.name.isEmpty()) link_.name = pending_.name;
}

QString ShareLinkEmailWidget::linkText() const { return form_.linkTxt->text(); }

// Reads the base address anew on each call, so a changed server setting shows up at the next
// refresh. The key follows '#', which makes it part of the URL fragment; browsers do not send that
// part in the request.
QString ShareLinkEmailWidget::shareUrl(const QString& key) {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    QString base = QString::fromStdString(config.get_base_url());
    // Adds the slash only when it is missing, so bases with and without one lead to the same
    // address.
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return base + QStringLiteral("#share/") + key;
}

// The address contains the key but no rights, so choosing other rights changes link_.flags while
// the text stays the same.
void ShareLinkEmailWidget::refreshUrl() {
    link_.flags = currentFlags();
    form_.linkTxt->setText(shareUrl(link_.key));
}

// A drop is delivered only if the drag was accepted here, so plain text and other data without
// URLs never reach dropEvent().
void ShareLinkEmailWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Announces the paths without adding rows; the receiver of the signals is expected to answer with
// addFile() or addFolder(). A path that is neither a folder nor a regular file, such as one
// deleted meanwhile, is passed over.
void ShareLinkEmailWidget::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString local = url.toLocalFile();
        // toLocalFile() returns an empty string for URLs that do not point to a local file, for
        // example a web link.
        if (local.isEmpty()) continue;
        const QFileInfo info(local);
        if (info.isDir())
            emit newFolderAdded(info.absoluteFilePath());
        else if (info.isFile())
            emit newFileAdded(info.absoluteFilePath());
    }
}

void ShareLinkEmailWidget::selectFile() {
    const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Select Files"), pickerDirectory_,
                                                            QStringLiteral("All Files (*.*)"));
    // Cancelling the file dialog returns an empty list, so nothing is emitted.
    for (const QString& file : files) emit newFileAdded(QFileInfo(file).absoluteFilePath());
}

void ShareLinkEmailWidget::selectFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder"), pickerDirectory_,
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty()) emit newFolderAdded(QFileInfo(folder).absoluteFilePath());
}

void ShareLinkEmailWidget::addFile(const FileInfo* file, const QString& localPath) {
    if (!file) return;
    // An object that cannot be edited is stored as such in its row and also switches the modify
    // entry off.
    addObjectRow(static_cast<qulonglong>(file->id), QString::fromStdString(file->name), true, file->size,
                 file->can_edit, localPath, !file->can_edit);
}

void ShareLinkEmailWidget::addFolder(const FolderInfo* folder, const QString& localPath) {
    if (!folder) return;
    addObjectRow(static_cast<qulonglong>(folder->id), QString::fromStdString(folder->name), false, folder->size,
                 (folder->flags & 0x40) != 0, localPath, !folder->can_edit);
}

// Rows occupy the indexes 0 to rowCount_ - 1, ahead of the spacer and the picker buttons, so
// rowCount_ is also where the next row goes. With three rows, one of them with the same id, the
// old row leaves, the count drops to 2, the new row is inserted at index 2 and the count is 3
// again.
void ShareLinkEmailWidget::addObjectRow(qulonglong id, const QString& name, bool isFile, std::uint64_t size,
                                        bool canEdit, const QString& localPath, bool disableModify) {
    auto* row = new LinkItemWidget(form_.scrollAreaWidgetContents_DragDrop);
    const QString sizeText = QString::fromStdString(size_to_text(size));
    // The next file or folder dialog opens at the path of the object added last.
    pickerDirectory_ = localPath;
    row->setId(id);
    row->setItem(name, isFile, sizeText, false);
    row->properties = QVariantMap{{QStringLiteral("canEdit"), canEdit}};
    // The same id twice keeps one row: the older one goes.
    if (LinkItemWidget* previous = rows_.value(id)) {
        // The layout entry and the count have to go before the insertion below; otherwise the
        // index would be one too high and the new row would land behind the spacer.
        form_.verticalLayout_FilesFolders->removeWidget(previous);
        previous->deleteLater();
        --rowCount_;
    }
    rows_.insert(id, row);
    if (isFile) {
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        form_.scrollAreaWidgetContents_DragDrop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        form_.scrollArea_DragDrop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Keeps the content widget at least as tall as its rows need, so a long list scrolls
        // instead of being squeezed.
        form_.verticalLayout_FilesFolders->setSizeConstraint(QLayout::SetMinimumSize);
    }
    form_.verticalLayout_FilesFolders->insertWidget(rowCount_, row);
    if (isFile)
        connect(row, &LinkItemWidget::deletionRequested, this, &ShareLinkEmailWidget::fileRemoved);
    else
        connect(row, &LinkItemWidget::deletionRequested, this, &ShareLinkEmailWidget::folderRemoved);
    // Slots run in the order of connection, so directly connected receivers of fileRemoved or
    // folderRemoved hear of the removal before the row is taken out here.
    connect(row, &LinkItemWidget::deletionRequested, this, &ShareLinkEmailWidget::handleObjectRemoved);
    ++rowCount_;
    refreshUrl();
    // Adding can only switch the modify entry off. Switching it on again is left to
    // handleObjectRemoved(), which looks at the remaining rows.
    if (disableModify) setModifyAvailable(false);
}

// take() clears the map entry and returns null for an unknown id, in which case neither layout nor
// count changes.
void ShareLinkEmailWidget::handleObjectRemoved(qulonglong id) {
    if (LinkItemWidget* row = rows_.take(id)) {
        form_.verticalLayout_FilesFolders->removeWidget(row);
        // deleteLater() waits for the event loop, so hiding makes the row disappear at once.
        row->hide();
        // The row's own remove click is still on the stack.
        row->deleteLater();
        --rowCount_;
    }
    refreshUrl();
    // One row that cannot be edited is enough to block modifying. If an editable and a read-only
    // object are listed, removing the read-only one frees the entry and removing the other does
    // not. An empty list allows it.
    bool modifyAvailable = true;
    for (LinkItemWidget* row : rows_)
        if (!row->properties.value(QStringLiteral("canEdit"), true).toBool()) modifyAvailable = false;
    setModifyAvailable(modifyAvailable);
}

void ShareLinkEmailWidget::setModifyAvailable(bool available) {
    int position = -1;
    for (int i = 0; i < form_.accessComboBoxLink->count(); ++i)
        if (form_.accessComboBoxLink->itemData(i).value<ShareLinkEmail::Flags>() == share_flags::Modify) position = i;
    // The link tab's box has no modify entry, so there is nothing to switch.
    if (position < 0) return;
    for (QComboBox* box : {form_.accessComboBoxLink, form_.accessComboBoxEmail}) {
        // A combo box uses a QStandardItemModel by default. With another model the cast gives null
        // and the box is skipped.
        auto* model = qobject_cast<QStandardItemModel*>(box->model());
        if (QStandardItem* item = model ? model->item(position) : nullptr) item->setEnabled(available);
    }
}

// Makes the page current at the starting rectangle and then lets it move to its place. The call
// returns at once, and the movement runs from the event loop for slide_ms.
void ShareLinkEmailWidget::slideIn(QWidget* page, const QRect& from) {
    const QRect target = form_.stackedWidget->geometry();
    page->setGeometry(from);
    form_.stackedWidget->setCurrentWidget(page);
    page->show();
    // Owned by the page, so a dialog closed mid-slide takes the slide along.
    auto* animation = new QPropertyAnimation(page, "geometry", page);
    animation->setDuration(slide_ms);
    animation->setStartValue(from);
    animation->setEndValue(target);
    // DeleteWhenStopped frees the animation after a complete slide, so repeated visits do not pile
    // up animations on the page.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Single download is offered only with the download-only right, read from the box of the tab the
// user came from. SMS protection is offered for e-mail alone.
void ShareLinkEmailWidget::onConfigureButtonClicked(int buttonId) {
    const QString downloadOnly = translate_qstring(QStringLiteral("TL_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY"));
    if (buttonId == 1) {
        optionsPage_->setSingleDownloadAvailable(form_.accessComboBoxLink->currentText().trimmed() == downloadOnly);
        optionsPage_->setSmsProtectionAvailable(false);
    } else if (buttonId == 2) {
        optionsPage_->setSingleDownloadAvailable(form_.accessComboBoxEmail->currentText().trimmed() == downloadOnly);
        optionsPage_->setSmsProtectionAvailable(true);
    }
    optionsPage_->showOptionsError(QString());
    const QRect target = form_.stackedWidget->geometry();
    // Shifted by its own width, the page starts just right of the stack. At the opening width of
    // 950 the stack spans 950 - 32 = 918 px from x = 16, so the slide starts at x = 934.
    slideIn(optionsPage_, target.translated(target.width(), 0));
}

// Checks first and changes nothing in link_ until both checks pass. After that the order is expiry
// date, remaining options, then the save signal, so receivers get a complete link. An invalid date
// means that none was chosen and skips both the check and the limit.
void ShareLinkEmailWidget::onMoveBackClicked() {
    // Refused values keep the user on the page with the reason.
    if (pending_.expiration.isValid() && pending_.expiration < QDateTime::currentDateTime()) {
        optionsPage_->showOptionsError(translate_qstring(QStringLiteral("TLV2_EXPIRATION_DATE_PAST")));
        return;
    }
    if (pending_.protection && pending_.passwordProtection && pending_.password.isEmpty()) {
        optionsPage_->showOptionsError(translate_qstring(QStringLiteral("TLV2_PROTECTION_PASSWORD_EMPTY")));
        return;
    }
    optionsPage_->showOptionsError(QString());
    form_.stackedWidget->setCurrentWidget(form_.shareLinkPage);

    if (pending_.expiration.isValid()) {
        // A date 45 days ahead is brought back to 30 days from now instead of being refused.
        const QDateTime latest = QDateTime::currentDateTime().addDays(longest_expiry_days);
        if (pending_.expiration > latest) pending_.expiration = latest;
        link_.expiration_date = pending_.expiration;
        // Emitted in the page's name, so handleExpirationDateTimeChanged() also shows the limited
        // date on the page.
        emit optionsPage_->expirationDateChanged(pending_.expiration);
    }
    if (!pending_.password.isEmpty()) emit optionsPage_->passwordChanged(pending_.password);
    applyPendingOptions();
    // Only options that are switched on or filled in are announced again. The handlers here store
    // the same values once more, so pending_ does not change.
    if (pending_.downloadNotification) emit optionsPage_->downloadNotificationToggled(true);
    if (pending_.singleDownload) emit optionsPage_->singleDownloadToggled(true);
    if (!pending_.name.isEmpty()) emit optionsPage_->shareNameChanged(pending_.name);
    emit saveRequested(link_);
    rebuildRecipientsRow();
}

// Brings link_ up to date first, then passes it on with the displayed address. The copying itself
// is left to the receiver of the signal.
void ShareLinkEmailWidget::requestLinkCopy() {
    applyPendingOptions();
    emit linkCopyRequested(link_, form_.linkTxt->text());
}

// Writes both pending_ and link_, so the date counts even if the user never opens the options
// page. The signal then updates the page through the handler.
void ShareLinkEmailWidget::setExpirationDate(const QDateTime& dateTime) {
    pending_.expiration = dateTime;
    link_.expiration_date = dateTime;
    emit optionsPage_->expirationDateChanged(dateTime);
}

// Finds the field by its object name and does nothing if there is none. pending_.password is not
// written here; it changes when the page reports the new text to handlePasswordChanged().
void ShareLinkEmailWidget::setPassword(const QString& password) {
    if (auto* field = optionsPage_->findChild<QLineEdit*>(QStringLiteral("lineEditPassword")))
        field->setText(password);
}

// Like the handlers below, this touches pending_ and not link_, so a half-finished edit does not
// alter the link.
void ShareLinkEmailWidget::handleShareNameChanged(const QString& text) { pending_.name = text; }

void ShareLinkEmailWidget::handleExpirationDateTimeChanged(const QDateTime& dateTime) {
    pending_.expiration = dateTime;
    // Hands the date back to the page because the signal can also come from this class, as in
    // setExpirationDate().
    optionsPage_->setExpirationDate(dateTime);
}

void ShareLinkEmailWidget::handleDownloadNotificationToggled(bool checked) { pending_.downloadNotification = checked; }
void ShareLinkEmailWidget::handleSingleDownloadToggled(bool checked) { pending_.singleDownload = checked; }
// Switching protection off keeps the password and SMS choices in pending_, so they return when it
// is switched on again; currentFlags() ignores them in the meantime.
void ShareLinkEmailWidget::handleProtectionToggled(bool checked) { pending_.protection = checked; }
void ShareLinkEmailWidget::handlePasswordProtectionToggled(bool checked) { pending_.passwordProtection = checked; }
void ShareLinkEmailWidget::handleSmsProtectionToggled(bool checked) { pending_.smsProtection = checked; }
void ShareLinkEmailWidget::handlePasswordChanged(const QString& text) { pending_.password = text; }

// adjustSize() changes both dimensions, so the width is saved before and restored after it. Only
// the height follows the contents.
void ShareLinkEmailWidget::fitWindowToContents() {
    QWidget* top = window();
    const int width = top->width();
    top->adjustSize();
    top->resize(width, top->height());
}

void ShareLinkEmailWidget::onScreenDpiChanged(qreal dpi) {
    // 96 dpi counts as factor 1.0. At 144 dpi the factor is 1.5 and the configure icons grow from
    // 32 to 48 px.
    const double factor = dpi / 96.0;
    QFont widgetFont = font();
    widgetFont.setPointSizeF(widgetFont.pointSizeF() * factor);
    setFont(widgetFont);
    const int icon = roundedScale(32, factor);
    form_.button_Configuration->setIconSize(QSize(icon, icon));
    form_.button_ConfigurationEmail->setIconSize(QSize(icon, icon));
    form_.scrollArea_DragDrop->setMinimumSize(roundedScale(200, factor), roundedScale(100, factor));
    form_.tabWidget->setMinimumSize(roundedScale(400, factor), roundedScale(300, factor));
    scaleLayoutSpacings(layout(), factor);
    // Comes last, because the button widths are computed from the icon size set above.
    adjustButtonSize();
}

void ShareLinkEmailWidget::showToast(const QString& text, const QColor& colour) { showShareToast(text, colour); }

