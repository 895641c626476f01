/*
 * Combines a date editor, a popup calendar and two buttons laid over the editor into one field.
 * Inside the editor "no date" is stored as the minimum date; reading turns it back into a null
 * QDate, so callers of TessalyDateEdit work with null alone. Setting a date through the field also
 * shows or hides the clear button. The calendar button opens the popup by sending the editor a
 * simulated click.
 */
#include "gui/foundation/tessalydateedit.h"

#include "gui/foundation/customwidget.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTableView>
#include <QTextCharFormat>

QString TessalyCalendar::styleSheetText() {
    // Adjacent literals join into one string. The qt_calendar_ names are object names that Qt
    // gives to the inner widgets of QCalendarWidget.
    return QStringLiteral(
        "QMenu { background-color: rgb(82,80,80); color: rgb(255,255,255); }"
        "QMenu::item:selected { background: rgba(65,65,66,229); }"
        "QToolButton { icon-size: 10px, 10px; background-color: rgb(82,80,80); }"
        "QAbstractItemView { selection-background-color: rgba(65,65,66,229); selection-color: rgb(255,255,255); }"
        "QTableView { background-color: rgb(82,80,80); color: rgb(255, 255, 255); }"
        "QListView {background-color:red;}"
        "#qt_calendar_navigationbar { background-color: rgb(82,80,80); }"
        "QSpinBox { selection-background-color: rgb(61, 61, 62); selection-color: rgb(255,255,255); color: rgb(0, 0, "
        "0); padding-right: 5px; background-color: rgb(240, 240, 240); border-width: 1px; }"
        "QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; background-color: "
        "rgb(82,80,80); border-width: 1px; }"
        "QSpinBox::up-button:hover { background-color: rgb(65,65,66); }"
        "QSpinBox::up-arrow { image: url(:/arrow-up.png); }"
        "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off { image: none; }"
        "QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; background-color: "
        "rgb(82,80,80); border-width: 1px; border-top-width: 0; }"
        "QSpinBox::down-button:hover { background-color: rgb(65,65,66); }"
        "QSpinBox::down-arrow { image: url(:/arrow-down.png); }"
        "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off { image: none; }"
        "QWidget#qt_calendar_monthbutton { color: rgb(255, 255, 255); }"
        "QWidget#qt_calendar_yearbutton { color: rgb(255, 255, 255); }");
}

TessalyCalendar::TessalyCalendar(QWidget* parent) : QCalendarWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TessalyCalendar"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("TessalyCalendar"));
    setStyleSheet(styleSheetText());
    // The inner view is reachable only by its internal object name; when the lookup finds nothing,
    // this styling is skipped and the calendar still works.
    if (auto* view = findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        QPalette palette = view->palette();
        palette.setBrush(QPalette::AlternateBase, QColor(82, 80, 80));
        view->setPalette(palette);
        view->setStyle(sharedFakeStyle());
    }
    if (auto* year = findChild<QSpinBox*>(QStringLiteral("qt_calendar_yearedit"))) {
        year->setStyle(sharedFakeStyle());
        // The year field shows no edit menu of its own; Qt leaves the request to its parent
        // widget.
        year->setContextMenuPolicy(Qt::NoContextMenu);
    }
    // Qt colours weekends differently by default; copying Monday's format makes all seven days
    // look alike.
    const QTextCharFormat weekday = weekdayTextFormat(Qt::Monday);
    setWeekdayTextFormat(Qt::Saturday, weekday);
    setWeekdayTextFormat(Qt::Sunday, weekday);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setFirstDayOfWeek(Qt::Monday);
}

// Qt shows the special text in place of the minimum date. It must be a space, because an empty
// special text turns the feature off.
NullDateEdit::NullDateEdit(QWidget* parent) : QDateEdit(parent) { setSpecialValueText(QStringLiteral(" ")); }

// The minimum date therefore cannot be used as a real date: once set, it reads back as null.
QDate NullDateEdit::nullDate() const { return date() == minimumDate() ? QDate() : date(); }

void NullDateEdit::clear() { QDateEdit::setDate(minimumDate()); }

// QDateTimeEdit ignores an invalid date, so without this translation a null date would leave the
// old one in place. The base setter is not virtual, and a call through a base pointer bypasses the
// translation.
void NullDateEdit::setDate(QDate date) { QDateEdit::setDate(date.isNull() ? minimumDate() : date); }

void NullDateEdit::contextMenuEvent(QContextMenuEvent* event) {
    // popup returns at once instead of waiting for a choice, so the menu has to outlive this call;
    // it is a child of the line edit.
    if (QMenu* menu = QtMiscMethods::contextMenu(lineEdit())) menu->popup(event->globalPos());
}

// The buttons are created after the editor and so lie above it, at its right end. For a size of
// 120 by 24 both are 24 by 24: the calendar button starts at x = 96 and the clear button at x =
// 72.
TessalyDateEdit::TessalyDateEdit(QWidget* parent, QSize size, QDate defaultDate, const QString& localeName)
    : QWidget(parent), default_date_(defaultDate) {
    const int w = size.width();
    const int h = size.height();
    edit_ = new NullDateEdit(this);
    edit_->setObjectName(QStringLiteral("TessalyNullDateEdit"));
    edit_->setGeometry(0, 0, w, h);
    edit_->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // Must be on before setCalendarWidget, which Qt accepts only while the calendar popup is
    // enabled.
    edit_->setCalendarPopup(true);
    calendar_ = new TessalyCalendar(nullptr);
    calendar_->setLocale(QLocale(localeName));
    edit_->setCalendarWidget(calendar_);
    calendar_button_ = new TessalyButton(this, QStringLiteral("TessalyCalendarButton"), QString(), QSize(h, h),
                                         QSize(h, h), false, 4);
    calendar_button_->move(w - h, 0);
    clear_button_ = new TessalyButton(this, QStringLiteral("TessalyCalendarClearButton"), QString(), QSize(h, h),
                                      QSize(h, h), false, 4);
    clear_button_->move(w - 2 * h, 0);
    resize(size);
    connect(calendar_button_, &TessalyButton::clicked, this, &TessalyDateEdit::calendar_button_clicked);
    connect(clear_button_, &TessalyButton::clicked, this, &TessalyDateEdit::clear_button_clicked);
}

QDate TessalyDateEdit::date() const { return edit_->nullDate(); }

void TessalyDateEdit::setDate(QDate date) {
    edit_->setDate(date);
    clear_button_->setVisible(!date.isNull());
}

void TessalyDateEdit::setFont(const QFont& font) {
    QWidget::setFont(font);
    // The calendar is created without this widget as its parent, so the font is handed to it
    // explicitly, as it is to the editor.
    edit_->setFont(font);
    calendar_->setFont(font);
}

void TessalyDateEdit::calendar_button_clicked() {
    // Gives the calendar a date to open on. If the default date is null too, the field stays
    // empty.
    if (date().isNull()) setDate(default_date_);
    // A point 5 pixels in from the lower right corner, (115, 19) for a 120 by 24 field, where the
    // editor has its drop-down arrow. The calendar button covers that arrow, so a real click
    // cannot reach it. The point is valid for the editor because it was placed at (0, 0) with the
    // field's size.
    const QPointF spot(width() - 5, height() - 5);
    QMouseEvent press(QEvent::MouseButtonPress, spot, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit_, &press);
    // Completes the click. The set of held buttons is empty because the left one is already up at
    // a release.
    QMouseEvent release(QEvent::MouseButtonRelease, spot, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit_, &release);
}

void TessalyDateEdit::clear_button_clicked() {
    edit_->setDate(QDate());
    clear_button_->hide();
}
