/*
 * Holds the path of the local folder and announces it through rootDefined, which the page shows.
 * The path is a plain choice: nothing here creates the folder, so it may name one that does not
 * exist yet. The later content check reads whatever path was chosen last and ends in one of two
 * signals, one asking for a priority and one reporting that none is needed.
 */
#include "gui/setup/rootfoldercontroller.h"

#include "gui/foundation/gui_text.h"
#include "gui/setup/rootfolderwidget.h"
#include "platform/hidden_attribute.h"

#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QStandardPaths>

bool folderHoldsVisibleEntries(const QString& path) {
    // Names starting with "." are synchronised like any other; only the hidden mark hides.
    QDirIterator it(path, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Looks at the folder's direct entries without descending, and stops at the first visible one.
    while (it.hasNext()) {
        const QString entry = it.next();
        if (!plat::hidden_mark(entry.toStdString())) return true;
    }
    return false;
}

RootFolderController::RootFolderController(QWidget* parent) : WidgetController(new RootFolderWidget(parent), nullptr) {
    rootPath_ = defaultRootPath();
    RootFolderWidget* page = form();
    connect(this, &RootFolderController::rootDefined, page, &RootFolderWidget::setRootPath);
    connect(page, &RootFolderWidget::rootFolderButtonClicked, this, &RootFolderController::selectRootFolder);
    connect(page, &RootFolderWidget::folderSelectionButtonClicked, this,
            &RootFolderController::folderSelectionRequested);
    // Emitted after the connections, so that the page shows the default at once. Receivers
    // connected after construction miss this signal and read rootPath() instead.
    emit rootDefined(rootPath_);
}

RootFolderWidget* RootFolderController::form() const { return static_cast<RootFolderWidget*>(widget()); }

QString RootFolderController::defaultRootPath() {
    const QString home = QStandardPaths::locate(QStandardPaths::HomeLocation, QString(), QStandardPaths::LocateDirectory);
    // locate() returns an empty string when it finds no such directory.
    const QString base = home.isEmpty() ? QDir::homePath() : home;
    return QDir::fromNativeSeparators(QDir(base).absoluteFilePath(QStringLiteral("Kestrova")));
}

void RootFolderController::selectRootFolder() {
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, gui_text("TL_GUI_WIZARD_SELECT_ROOT_MSG"),
                                                             rootPath_, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns a null string: the earlier path stays and no signal goes out.
    if (chosen.isNull()) return;
    rootPath_ = QDir::fromNativeSeparators(chosen);
    emit rootDefined(rootPath_);
}

// A missing folder, an empty one and one with hidden-marked entries alone all lead to SyncNone.
void RootFolderController::checkExistingContent() {
    if (folderHoldsVisibleEntries(rootPath_))
        emit priorityRequested(rootPath_);
    else
        emit prioritySelected(rootPath_, SyncNone);
}
