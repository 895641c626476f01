/*
 * Builds and drives one row of an error list: captions for the element, the problem and the
 * solution, plus a single button. The constructor leaves the row empty; setupUi, meant for
 * subclasses, creates the children, keeps the callbacks and connects the clicks. A button click
 * disables the button and goes to retry or ignore according to the stored mode, and in this class
 * both end in run_callback. A failed retry comes back through retry_status_changed, which enables
 * the button again.
 */
#include "gui/messages/errorbasewidget.h"

#include "core/logger.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/messages/message_images.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <exception>

namespace {

// Two tests are needed, one for the holder and one for the callable inside it; a row without a
// callback simply does nothing here.
void run_callback(const error_callback::action& action, unsigned int id, const char* what) {
    if (!action || !*action) return;
    // The call is made from a Qt slot, and Qt does not support exceptions that leave a slot, so
    // both kinds end here as a log line.
    try {
        (*action)();
    } catch (const std::exception& e) {
        logger::instance()->log("[GUI] Erreur " + std::to_string(id) + " : echec de l'action \"" + what +
                                    "\" : " + e.what(),
                                loglevel::error);
    } catch (...) {
        logger::instance()->log("[GUI] Erreur " + std::to_string(id) + " : echec de l'action \"" + what + "\"",
                                loglevel::error);
    }
}

// Plain text is forced because QLabel would otherwise detect markup in a path or message by itself
// and render it.
QLabel* caption(QWidget* parent, const char* name, const QRect& geometry, const QFont& font) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    return l;
}

}  // namespace

// Measures with the widget's current font and width, so both must be set before the call. A width
// of 313 gives a room of 316 pixels. Characters go from the front, which keeps the end of a path
// visible; if nothing fits, only the marker is left.
bool elide_left(QString& text, const QWidget* widget, const QString& marker) {
    const QFontMetrics metrics(widget->font());
    const int room = widget->width() + 3;
    if (metrics.horizontalAdvance(text) <= room) return false;
    while (!text.isEmpty() && metrics.horizontalAdvance(marker + text) > room) text.remove(0, 1);
    text = marker + text;
    return true;
}

ErrorBaseWidget::ErrorBaseWidget(unsigned int errorId, QWidget* parent) : QWidget(parent), error_id_(errorId) {
    register_message_images();
    if (objectName().isEmpty()) setObjectName("ErrorBaseWidget");
    resize(400, 300);
    setWindowTitle("ErrorBaseWidget");
}

// Call it once per row: a second call would create another set of children and connections on top
// of the first.
void ErrorBaseWidget::setupUi(const std::string& element, bool elementClickable, const std::string& tooltip,
                              const std::string& problem, const std::string& solution, bool retryMode,
                              const error_callback& callbacks) {
    element_clickable_ = elementClickable;
    retry_mode_ = retryMode;
    callbacks_ = callbacks;
    resize(400, 175);
    QFont base = AppFonts::instance()->semilight9();
    base.setWeight(75);

    element_title_ = caption(this, "lElement", {10, 10, 62, 16}, base);
    const QRect t = element_title_->geometry();
    element_text_ = new QPushButton(this);
    element_text_->setObjectName("lElementText");
    element_text_->setFlat(true);
    element_text_->setFocusPolicy(Qt::NoFocus);
    // Takes the rest of the line: it starts at 10 + 62 + 5 = 77 and is 400 - 62 - 10 - 15 = 313
    // wide, so it ends at 390 and keeps a margin of 10.
    element_text_->setGeometry(t.x() + t.width() + 5, t.y(), width() - t.width() - t.x() - 15, 16);
    if (elementClickable) element_text_->setCursor(Qt::PointingHandCursor);
    if (!tooltip.empty()) element_text_->setToolTip(QString::fromStdString(tooltip));
    element_text_->setFont(base);
    element_text_->setStyleSheet("text-align: left; border: none;");

    // From here each block is placed from the one above: problem title at 31, its text at 48,
    // solution title at 98, its text from 115 to 146. Changing one height shifts everything below
    // it.
    problem_title_ = caption(this, "lProblem", {10, t.y() + t.height() + 5, 71, 16}, base);
    const QRect p = problem_title_->geometry();
    problem_text_ = caption(this, "lProblemText", {10, p.y() + p.height() + 1, 380, 45}, base);
    problem_text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    problem_text_->setWordWrap(true);
    const QRect pt = problem_text_->geometry();
    solution_title_ = caption(this, "lSolution", {10, pt.y() + pt.height() + 5, 61, 16}, base);
    const QRect s = solution_title_->geometry();
    solution_text_ = caption(this, "lSolutionText", {10, s.y() + s.height() + 1, 380, 31}, base);
    solution_text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    solution_text_->setWordWrap(true);

    button_ = new TessalyButton(this, retryMode ? "bRetry" : "bHide", retryMode ? ":/check-ico.png" : ":/cross-ico.png",
                                QSize(0, 0), QSize(120, 20), true, 0);
    button_->setText(gui_text(retryMode ? "TL_GUI_RETRY_BUTTON" : "TL_GUI_HIDE_BUTTON"), true);
    button_->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 3, 0, 0, 0, 150));
    button_->adjustSize();
    QtMiscMethods::fixSize(button_);
    const QRect st = solution_text_->geometry();
    auto* holder = new QWidget(this);
    holder->setGeometry(0, st.y() + st.height() - 5, width(), button_->height() + 10);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    holder->setContentsMargins(0, 0, 10, 0);
    layout->addWidget(button_, 0, Qt::AlignRight);

    element_title_->setText(gui_text("TL_GUI_ERROR_ELEMENT_TITLE"));
    QtMiscMethods::fitFontToWidth(element_title_->text(), element_title_, 5);
    QtMiscMethods::fitFontToHeight(element_title_->text(), element_title_, 0);
    QString shown = element.empty() ? gui_text("TL_GUI_UNKNOWN_ELEMENT") : QString::fromStdString(element);
    // The element is shortened after its font and width are set, and the font is then fitted to
    // the shortened string, not to the full one.
    elide_left(shown, element_text_, "...");
    element_text_->setText(shown);
    QtMiscMethods::fitFontToWidth(shown, element_text_, 3);
    problem_title_->setText(gui_text("TL_GUI_ERROR_PROBLEM"));
    QtMiscMethods::fitFontToWidth(problem_title_->text(), problem_title_, 5);
    problem_text_->setText(QString::fromStdString(problem));
    solution_title_->setText(gui_text("TL_GUI_ERROR_SOLUTION"));
    QtMiscMethods::fitFontToWidth(solution_title_->text(), solution_title_, 1);
    solution_text_->setText(QString::fromStdString(solution));

    QtMiscMethods::equaliseFonts(
        {element_title_, element_text_, problem_title_, problem_text_, solution_title_, solution_text_});
    // The normal weight comes last, because the texts were measured and their fonts equalised at
    // weight 75; only the two titles keep that weight.
    QFont element_font = element_text_->font();
    element_font.setWeight(50);
    element_font.setUnderline(true);
    element_text_->setFont(element_font);
    QFont plain = problem_text_->font();
    plain.setWeight(50);
    problem_text_->setFont(plain);
    solution_text_->setFont(plain);

    connect(element_text_, &QPushButton::clicked, this, &ErrorBaseWidget::element_text_clicked);
    connect(button_, &TessalyButton::clicked, this, &ErrorBaseWidget::button_clicked);
}

void ErrorBaseWidget::paintEvent(QPaintEvent*) { paintStyledWidget(this); }

void ErrorBaseWidget::retry_status_changed(bool success) {
    // The null test covers a row whose setupUi has not run. A success changes nothing here.
    if (!success && button_) button_->setEnabled(true);
}

void ErrorBaseWidget::retry() { run_callback(callbacks_.retry, error_id_, "retry"); }

void ErrorBaseWidget::ignore() { run_callback(callbacks_.hide, error_id_, "hide"); }

void ErrorBaseWidget::element_action() {}

void ErrorBaseWidget::element_text_clicked() {
    if (element_clickable_) element_action();
}

void ErrorBaseWidget::button_clicked() {
    if (!button_ || !button_->isEnabled()) return;
    // Disabled before the callback runs, so that a retry failing within the call can enable the
    // button again through retry_status_changed.
    button_->setEnabled(false);
    if (retry_mode_)
        retry();
    else
        ignore();
}
