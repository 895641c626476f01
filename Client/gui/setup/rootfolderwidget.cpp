/*
 * Lays out an illustration beside a column that holds two framed boxes and the button leading on
 * to the folder selection. The first box shows the folder path with a button to change it, the
 * second explains the synchronisation. The page keeps no path of its own beyond the label's text:
 * the path comes in through a slot, and clicks leave as signals for the owner to act on.
 */
#include "gui/setup/rootfolderwidget.h"

#include "gui/foundation/gui_text.h"
#include "gui/setup/setup_form_parts.h"
#include "gui/setup/setup_resources.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace {

// Inside its drawn border a box keeps its texts off the line.
const QMargins box_margins(10, 6, 10, 6);

// Makes a framed box and hands its inner layout back through `layout`, overwriting what the caller
// had there. The box owns that layout, so the pointer lasts as long as the box. With no spacing
// between items, gaps inside a box come from explicit spacers or from the heights of the items.
QFrame* makeBox(QWidget* parent, const char* name, const char* layoutName, QVBoxLayout*& layout) {
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    box->setFrameShape(QFrame::StyledPanel);
    box->setFrameShadow(QFrame::Raised);
    layout = new QVBoxLayout(box);
    layout->setObjectName(layoutName);
    layout->setSpacing(0);
    layout->setContentsMargins(box_margins);
    return box;
}

}  // namespace

RootFolderWidget::RootFolderWidget(QWidget* parent) : CustomWidget(parent) {
    // Must run before the ":/icons/" paths below are loaded, or the picture and the logo would
    // stay blank.
    register_setup_page_resources();
    setObjectName("RootFolderWidget");
    resize(514, 400);
    setMinimumSize(514, 400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* row = new QHBoxLayout(this);
    row->setObjectName("horizontalLayout");
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);

    auto* picture = new QSvgWidget(this);
    picture->setObjectName("svgWidget");
    picture->setFixedSize(342, 432);
    // The fixed size above caps the picture whatever stretch is given here; extra room in the row
    // goes around it or to the frame.
    QSizePolicy pictureSizing(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pictureSizing.setHorizontalStretch(1);
    pictureSizing.setVerticalStretch(1);
    picture->setSizePolicy(pictureSizing);
    picture->load(QStringLiteral(":/icons/dossiers_illustration"));
    row->addWidget(picture);

    // Has no parent yet; adding it to the row below gives it its owner.
    auto* column = new QVBoxLayout();
    column->setObjectName("verticalLayout");
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName("frame");
    frame->setMinimumSize(342, 432);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    column->addWidget(frame);
    row->addLayout(column);

    auto* content = new QVBoxLayout(frame);
    content->setObjectName("verticalLayout_2");
    content->setSpacing(20);
    content->setContentsMargins(30, 30, 30, 30);

    auto* logo = new QLabel(frame);
    logo->setObjectName("logoLabel");
    logo->setMaximumSize(150, 50);
    logo->setPixmap(QPixmap(QStringLiteral(":/icons/logo-24")));
    logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    content->addWidget(logo);

    QLabel* title = makeTextLabel(frame, "title", "WIZZARD_ROOT_CONFIGURATION", "Heading1");
    title->setFixedHeight(32);
    title->setStyleSheet(QStringLiteral("font-size: 1.5em;"));
    content->addWidget(title);
    addSpacer(content, 20, 13);

    // Filled in by makeBox, and valid from the next line on.
    QVBoxLayout* folderLayout = nullptr;
    QFrame* folderBox = makeBox(frame, "frame_2", "verticalLayout_3", folderLayout);
    // As high as its two lines and its button need, whatever the font.
    folderBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    folderLayout->addWidget(makeTextLabel(folderBox, "folderText", "WIZZARD_ROOT_FOLDER_DESC", "Body"));
    // Blank until setRootPath is called; the controller does that with its default path while it
    // is being constructed.
    folderPath = new QLabel(folderBox);
    folderPath->setObjectName("folderPath");
    // A folder name is shown as it is, never read as markup.
    folderPath->setTextFormat(Qt::PlainText);
    setStyleClass(folderPath, "Body Bold");
    folderLayout->addWidget(folderPath);
    // Although it may expand, the box is held at its preferred height, to which this spacer adds
    // its 10 pixels.
    addSpacer(folderLayout, 20, 10, true);
    rootFolderBtn = new QPushButton(gui_text("WIZZARD_ROOT_EDIT"), folderBox);
    rootFolderBtn->setObjectName("rootFolderBtn");
    rootFolderBtn->setFixedHeight(22);
    rootFolderBtn->setStyleSheet(QStringLiteral("font-size: 14px;"));
    rootFolderBtn->setFlat(true);
    setStyleClass(rootFolderBtn, "Button secondary small");
    // The alignment keeps the button at its own width; without it the layout would stretch it
    // across the box.
    folderLayout->addWidget(rootFolderBtn, 0, Qt::AlignRight);
    content->addWidget(folderBox);
    // The boxes grew by their margins and the folder box to its content: the gaps give that
    // room back.
    addSpacer(content, 20, 10);

    QVBoxLayout* selectionLayout = nullptr;
    QFrame* selectionBox = makeBox(frame, "frame_3", "verticalLayout_4", selectionLayout);
    // The box margins are added on top of the 74 pixels for the content: 74 + 6 + 6 = 86. The two
    // labels below take 21 + 34 = 55 of the 74, so a change to either height or to the margins has
    // to be weighed against this sum.
    selectionBox->setFixedHeight(74 + box_margins.top() + box_margins.bottom());
    QLabel* syncTitle = makeTextLabel(selectionBox, "syncTxt", "WIZZARD_ROOT_SYNC", "Heading2");
    syncTitle->setFixedHeight(21);
    selectionLayout->addWidget(syncTitle);
    QLabel* syncText = makeTextLabel(selectionBox, "syncDesc", "WIZZARD_ROOT_SYNC_DESC", "Body");
    syncText->setFixedHeight(34);
    // Wrapping lets the description use the box's width over several lines instead of demanding
    // the width of its whole text.
    syncText->setWordWrap(true);
    syncText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    selectionLayout->addWidget(syncText);
    content->addWidget(selectionBox);
    addSpacer(content, 20, 20);

    folderSelectionBtn = new QPushButton(gui_text("WIZZARD_ROOT_SELECT_FOLDERS"), frame);
    folderSelectionBtn->setObjectName("folderSelectionBtn");
    folderSelectionBtn->setMaximumHeight(30);
    folderSelectionBtn->setFlat(true);
    setStyleClass(folderSelectionBtn, "Button tertiary");
    content->addWidget(folderSelectionBtn, 0, Qt::AlignRight);
    // Absorbs the spare height below the last button, so the boxes above are not pulled apart when
    // the page grows.
    addSpacer(content, 20, 25, true);

    // Both clicks are passed on as signals: the folder dialog and the step to the selection belong
    // to the controller.
    connect(rootFolderBtn, &QPushButton::clicked, this, &RootFolderWidget::rootFolderButtonClicked);
    connect(folderSelectionBtn, &QPushButton::clicked, this, &RootFolderWidget::folderSelectionButtonClicked);
}

// Changes the display and nothing else. The controller holds the path itself and calls this
// through its rootDefined signal, for the default as well as for a newly chosen folder.
void RootFolderWidget::setRootPath(QString rootPath) { folderPath->setText(rootPath); }
