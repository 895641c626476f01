/*
 * Keeps one style sheet path for the whole application and applies the file behind it through
 * qApp. Constructing a dialog puts the path back to the embedded sheet and loads it. A dropped
 * style file replaces the path and then takes the same reload as the keyboard shortcuts. The path
 * is a function-local static, so a sheet dropped on one dialog is also what another one reloads.
 */
#include "gui/foundation/stylesheetdialog.h"

#include "gui/foundation/customwidget.h"
#include "gui/foundation/foundation_resources.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace {

const QString embedded_style = QStringLiteral(":/style/global");

QString& style_path() {
    static QString path;
    return path;
}

// The first dropped local file that is a style sheet; empty when there is none.
QString first_style_file(const QMimeData* data) {
    if (!data) return QString();
    for (const QUrl& url : data->urls()) {
        // toLocalFile gives an empty string for a URL that is not a local file, so a web link
        // ending in .css fails both suffix tests.
        const QString path = url.toLocalFile();
        if (path.endsWith(QLatin1String(".qss"), Qt::CaseInsensitive) ||
            path.endsWith(QLatin1String(".css"), Qt::CaseInsensitive))
            return path;
    }
    return QString();
}

}  // namespace

StyleSheetDialog::StyleSheetDialog(QWidget* parent, const QList<Qt::WidgetAttribute>& attributes,
                                   Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    // Comes before the reload because a path starting with ":/" is looked up in Qt's resource
    // system.
    register_foundation_resources();
    setAcceptDrops(true);
    style_path() = embedded_style;
    reloadStyleSheet();
    for (const Qt::WidgetAttribute attribute : attributes) setAttribute(attribute, true);
}

QString StyleSheetDialog::styleSheetPath() { return style_path(); }

void StyleSheetDialog::reloadStyleSheet() {
    QFile file(style_path());
    if (!file.open(QIODevice::ReadOnly)) return;
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    repaint();
}

void StyleSheetDialog::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5 || (event->key() == Qt::Key_R && (event->modifiers() & Qt::ControlModifier)))
        reloadStyleSheet();
}

void StyleSheetDialog::paintEvent(QPaintEvent*) { paintStyledWidget(this); }

void StyleSheetDialog::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt would not deliver the drop to the dialog.
    if (!first_style_file(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void StyleSheetDialog::dropEvent(QDropEvent* event) {
    const QString path = first_style_file(event->mimeData());
    if (path.isEmpty()) return;
    style_path() = path;
    reloadStyleSheet();
}

void StyleSheetDialog::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // ActivationChange arrives both when the window gains and when it loses activation; the second
    // test keeps only the loss.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) emit focusLost();
}
