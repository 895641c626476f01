#pragma once

// The widgets of the share dialog, built in code with their fixed object names. The dialog
// class fills the texts and makes the connections.

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QToolButton;
class QVBoxLayout;
class QWidget;

struct ShareLinkEmailForm {
    QHBoxLayout* horizontalLayout_Main = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* shareLinkPage = nullptr;
    QWidget* configurationPage = nullptr;

    // Left: the shared objects and the two pickers.
    QScrollArea* scrollArea_DragDrop = nullptr;
    QWidget* scrollAreaWidgetContents_DragDrop = nullptr;
    QVBoxLayout* verticalLayout_FilesFolders = nullptr;
    QLabel* label_SelectFiles = nullptr;
    QPushButton* button_SelectFiles = nullptr;
    QLabel* label_Choice = nullptr;
    QPushButton* button_SelectFolders = nullptr;

    // Right: the two tabs.
    QTabWidget* tabWidget = nullptr;
    QWidget* tab_Email = nullptr;
    QWidget* tab_Link = nullptr;

    // E-mail tab.
    QToolButton* button_ConfigurationEmail = nullptr;
    QLabel* addReceiversLabel = nullptr;
    QVBoxLayout* verticalLayout_Receivers = nullptr;
    QLineEdit* emailReceivers = nullptr;
    QWidget* containerLabelSearchResult = nullptr;
    QLabel* labelSearchResult = nullptr;
    QSpacerItem* searchResultSpacer = nullptr;  // below labelSearchResult: height 0 or 5
    QHBoxLayout* usersLayout = nullptr;
    QComboBox* accessComboBoxEmail = nullptr;
    QLabel* emailObjectLabel = nullptr;
    QLineEdit* emailSubject = nullptr;
    QLabel* emailObjectNotification = nullptr;
    QLabel* emailBodyLabel = nullptr;
    QTextEdit* emailBody = nullptr;
    QPushButton* emailSendBtn = nullptr;

    // Link tab.
    QToolButton* button_Configuration = nullptr;
    QFrame* linkFrame = nullptr;
    QLineEdit* linkTxt = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* label_ShareLinkWarning = nullptr;
    QComboBox* accessComboBoxLink = nullptr;
    QPushButton* linkCopyBtn = nullptr;

    // Builds every widget above as a child of `owner`, with layouts, sheets and sizes; no texts.
    void build(QWidget* owner);
};
