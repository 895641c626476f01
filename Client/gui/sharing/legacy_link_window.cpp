/*
 * Builds the frame of the link windows and drives its two asynchronous sequences, the resize
 * animation and the background job. The constructor lays everything out at the full built height,
 * and finish_building then shrinks the window to its button row. Opening or closing the options
 * goes through animate_options and ends in resize_animation_finished, which also starts an update
 * or deletion left in pending_action_. A job goes through run_job on a pool thread and comes back
 * to the GUI thread in its finished slot, where end_job drops the watcher. Until then watcher_
 * stays set, and job_mutex_ orders the job's writes before the GUI thread's reads.
 */
#include "gui/sharing/legacy_link_window.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int animation_ms = 150;

TessalyButton* big_button(QWidget* parent, const QString& name, const QString& image, int x, bool pressed_look,
                          const QString& text) {
    auto* button = new TessalyButton(parent, name, image, QSize(100, 100), QSize(100, 100), pressed_look, 2);
    button->move(x, 5);
    button->setText(text, true);
    button->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 10, 0, 0, 0, 150));
    return button;
}

// Unpolishing and polishing makes the style evaluate its rules for the widget again after the
// enabled state has changed.
void repolish(QWidget* widget, bool enabled) {
    widget->setEnabled(enabled);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

QLabel* legacy_row_label(QWidget* parent, const QString& name, const QString& text, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(10, y, 180, 20);
    label->setFont(AppFonts::instance()->semilight9());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The prefix goes into the object names and also into the style sheet selectors, so the two must
// stay in step: a block renamed on one side only loses its white background. The panel starts
// hidden and is first shown by resize_animation_finished.
LegacyLinkWindow::LegacyLinkWindow(QWidget* parent, const QString& prefix, const button_keys& texts,
                                   const geometry_plan& plan)
    : QDialog(parent), plan_(plan) {
    setObjectName(prefix + QStringLiteral("Window"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    resize(width, plan.built_height);
    // White blocks over the translucent window, and check boxes that draw themselves under the
    // style that draws nothing.
    setStyleSheet(QStringLiteral("#%1TransparentBlackBackground, #%1WhiteBlock, #%1LoadingMsgContainer "
                                 "{ background-color: white; }"
                                 "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #888888; "
                                 "background-color: white; }"
                                 "QCheckBox::indicator:checked { background-color: #D73F3F; }")
                      .arg(prefix));

    // A window cannot paint outside its own area, so the 10 px left free on each side is the room
    // in which the shadow shows.
    background_ = new QWidget(this);
    background_->setObjectName(prefix + QStringLiteral("TransparentBlackBackground"));
    background_->setGeometry(10, 10, width - 20, plan.built_height - 20);
    background_->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 10, 0, 0, 0, 170));

    // The buttons start at y 5 and are 100 px high, so they end at 105 and the panel begins just
    // below them.
    panel_ = new QWidget(background_);
    panel_->setObjectName(prefix + QStringLiteral("WhiteBlock"));
    panel_->setGeometry(5, 106, 400, plan.panel_built_height);
    panel_->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 10, 0, 0, 0, 170));
    panel_->hide();
    content_ = new QWidget(panel_);
    content_->setObjectName(prefix + QStringLiteral("ContentBlock"));
    content_->setGeometry(0, 0, 400, plan.panel_built_height);

    // With no size it is invisible, yet it can be handed the keyboard focus so that no button or
    // field holds it.
    focus_sink_ = new FocusResetter(background_);
    focus_sink_->setGeometry(0, 0, 0, 0);

    loading_container_ = new QWidget(background_);
    loading_container_->setObjectName(prefix + QStringLiteral("LoadingMsgContainer"));
    loading_label_ = new QLabel(loading_container_);
    loading_label_->setObjectName(prefix + QStringLiteral("LoadingMsg"));
    loading_label_->setTextFormat(Qt::PlainText);
    loading_label_->setFont(AppFonts::instance()->semilight10());
    loading_label_->setAlignment(Qt::AlignCenter);
    loading_container_->hide();

    copy_button_ = big_button(background_, prefix + QStringLiteral("CopyLink"), QStringLiteral(":/copy-big.png"), 5,
                              true, gui_text(texts.copy));
    mail_button_ = big_button(background_, prefix + QStringLiteral("SendByMail"), QStringLiteral(":/mail-big.png"),
                              105, true, gui_text(texts.mail));
    options_button_ = big_button(background_, prefix + QStringLiteral("Options"), QStringLiteral(":/options-big.png"),
                                 205, true, gui_text(texts.options));
    delete_button_ = big_button(background_, prefix + QStringLiteral("DeleteLink"), QStringLiteral(":/close-big.png"),
                                305, false, gui_text(texts.remove));

    url_field_ = new TessalyLineEdit(content_);
    url_field_->setObjectName(prefix + QStringLiteral("Url"));
    url_field_->setGeometry(10, 10, 380, 20);
    url_field_->setFont(AppFonts::instance()->semilight10());
    goto_button_ = new TessalyButton(content_, prefix + QStringLiteral("GotoButton"), QString(), QSize(20, 20),
                                     QSize(20, 20), false, 4);
    // right() is the last pixel inside the field: 10 + 380 - 1 = 389. The button therefore starts
    // at 370 and covers the field's last 20 px.
    goto_button_->setGeometry(url_field_->geometry().right() - 19, 10, 20, 20);

    title_label_ = new QLabel(content_);
    title_label_->setObjectName(prefix + QStringLiteral("LinkedFilesTitle"));
    title_label_->setTextFormat(Qt::PlainText);
    // bottom() is 29 for a field at y 10 that is 20 px high, so adding 1 and a gap of 10 puts the
    // title at y 40.
    title_label_->setGeometry(10, url_field_->geometry().bottom() + 1 + 10, content_->width() - 20, 20);
    title_label_->setFont(AppFonts::instance()->semilight9());
    title_label_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);

    button_container_ = new QWidget(content_);
    button_container_->setObjectName(prefix + QStringLiteral("ButtonContainer"));
    button_container_->setGeometry(content_->rect());
    // The container spans the whole content block and was created after the address field, so
    // unless it is lowered it would lie over the field and the go-to button and take their clicks.
    button_container_->lower();
    auto* row = new QHBoxLayout(button_container_);
    row->setContentsMargins(0, 0, 10, 10);
    save_button_ = new TessalyButton(button_container_, prefix + QStringLiteral("SaveSettings"),
                                     QStringLiteral(":/check-ico.png"), QSize(100, 20), QSize(140, 30), true, 0);
    save_button_->setText(gui_text(texts.save), true);
    save_button_->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 3, 0, 0, 0, 150));
    row->addWidget(save_button_, 0, Qt::AlignRight | Qt::AlignBottom);

    connect(options_button_, &TessalyButton::clicked, this, &LegacyLinkWindow::toggle_options_button);
    connect(goto_button_, &TessalyButton::clicked, this, &LegacyLinkWindow::goto_button_clicked);
    connect(copy_button_, &TessalyButton::clicked, this, &LegacyLinkWindow::copy_button_clicked);
}

LegacyLinkWindow::~LegacyLinkWindow() {
    wait_for_job();
    stop_animations();
}

// Blocks the calling thread until the job has returned. It does not run the finished slot, which
// needs the event loop. Once end_job has cleared watcher_, only the lock is taken.
void LegacyLinkWindow::wait_for_job() {
    if (watcher_) watcher_->waitForFinished();
    std::lock_guard<std::mutex> ended(job_mutex_);
}

void LegacyLinkWindow::fit_labels(const std::vector<QLabel*>& labels) {
    for (QLabel* label : labels) {
        QtMiscMethods::fitFontToWidth(label->text(), label, 5);
        QtMiscMethods::fitFontToHeight(label->text(), label, 0);
    }
}

// Leaves the background 110 px high, which holds the 100 px buttons with 5 px above and below.
// Child widgets placed at the built height keep their geometry, so this has to come after they are
// laid out.
void LegacyLinkWindow::finish_building() {
    resize(width, closed_height);
    background_->resize(width - 20, closed_height - 20);
    centre_on_screen();
    QtMiscMethods::giveFocus(focus_sink_);
}

// Copying and opening use url_ and not the field's text, so the address has to be changed through
// here for both to agree.
void LegacyLinkWindow::set_url(const std::string& url) {
    url_ = url;
    url_field_->setText(QString::fromStdString(url));
}

void LegacyLinkWindow::set_loading_message(bool visible, const QString& text) {
    if (!visible) {
        loading_container_->hide();
        loading_container_->lower();
        return;
    }
    // With the options closed, the 410 by 110 background gives a 400 by 100 message, exactly the
    // area of the four buttons. The geometry is taken at each call because the background's height
    // changes with the options.
    loading_container_->setGeometry(background_->rect().adjusted(5, 5, -5, -5));
    loading_label_->setGeometry(loading_container_->rect());
    loading_container_->show();
    loading_container_->raise();
    // An empty text keeps the message that was set before.
    if (!text.isEmpty()) loading_label_->setText(text);
}

void LegacyLinkWindow::set_controls_enabled(bool enabled) {
    // The list's type is spelled out because buttons and line edits are different pointer types,
    // from which no common element type can be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{copy_button_, mail_button_, options_button_,
                                                           delete_button_, save_button_, url_field_, goto_button_})
        repolish(widget, enabled);
}

void LegacyLinkWindow::stop_animations() {
    if (!animations_) return;
    animations_->stop();
    // This can run inside the group's own finished signal, so the group must outlive the call and
    // is deleted later from the event loop. Its child animations go with it.
    animations_->deleteLater();
    animations_ = nullptr;
}

// The controls stay disabled until resize_animation_finished, so a click cannot start a second
// animation or a job halfway through. The panel is hidden while the window moves and, when
// opening, reappears at its final size.
void LegacyLinkWindow::animate_options(bool open) {
    set_controls_enabled(false);
    stop_animations();
    options_open_ = open;
    panel_->hide();
    const int target = open ? plan_.open_height : closed_height;
    // Nothing has to move, for example when an action is requested with the options already
    // closed. The end step is called directly, so a pending job starts before this function
    // returns.
    if (height() == target) {
        resize_animation_finished();
        return;
    }
    animations_ = new QParallelAnimationGroup(this);
    // Neither animation gets a start value, so each runs from the size its widget has when the
    // group starts. The background's target stays 20 px smaller both ways to keep the shadow
    // margin.
    auto* window_size = new QPropertyAnimation(this, "size", animations_);
    window_size->setDuration(animation_ms);
    window_size->setEndValue(QSize(width, target));
    auto* background_size = new QPropertyAnimation(background_, "size", animations_);
    background_size->setDuration(animation_ms);
    background_size->setEndValue(QSize(width - 20, target - 20));
    animations_->addAnimation(window_size);
    animations_->addAnimation(background_size);
    QtMiscMethods::giveFocus(focus_sink_);
    // Recentring at every step makes the window grow and shrink around its middle instead of from
    // its top edge.
    connect(window_size, &QPropertyAnimation::valueChanged, this, &LegacyLinkWindow::resize_animation_tick);
    connect(animations_, &QParallelAnimationGroup::finished, this, &LegacyLinkWindow::resize_animation_finished);
    animations_->start();
}

void LegacyLinkWindow::toggle_options_button() {
    // Opening or closing by the button must not set off an update or deletion left from an earlier
    // request.
    pending_action_ = none;
    animate_options(!options_open_);
}

void LegacyLinkWindow::resize_animation_tick(QVariant) { centre_on_screen(); }

void LegacyLinkWindow::resize_animation_finished() {
    if (options_open_) {
        panel_->resize(400, plan_.panel_open_height);
        panel_->show();
    } else {
        panel_->hide();
        panel_->resize(400, 0);
    }
    stop_animations();
    // The controls come back before the pending action starts, so that a job started below can
    // disable them again without this call undoing it.
    set_controls_enabled(true);
    const int action = pending_action_;
    // Cleared before the action starts, so the action runs once and may itself request another
    // animation with a new pending action.
    pending_action_ = none;
    if (action == update)
        start_update();
    else if (action == deletion)
        start_deletion();
}

void LegacyLinkWindow::goto_button_clicked() {
    if (!url_.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(url_)));
}

// The window closes as accepted even when there is no address, in which case the clipboard is left
// as it was.
void LegacyLinkWindow::copy_button_clicked() {
    if (!url_.empty())
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(url_));
    accept();
}

// Meant for one job at a time, since assigning a new watcher destroys the one before. The job
// captures this window, which must therefore stay alive until the job has returned.
void LegacyLinkWindow::run_job(std::function<void()> job, void (LegacyLinkWindow::*finished)()) {
    watcher_ = std::make_unique<QFutureWatcher<void>>();
    // Connected before setFuture so that the end of a very short job is not missed. Having the
    // window as context makes the slot run in the window's thread, and the empty lock there waits
    // until the job has let go of the mutex.
    connect(watcher_.get(), &QFutureWatcher<void>::finished, this, [this, finished] {
        { std::lock_guard<std::mutex> ended(job_mutex_); }
        (this->*finished)();
    });
    watcher_->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [this, job = std::move(job)] {
        std::lock_guard<std::mutex> running(job_mutex_);
        job();
    }));
}

void LegacyLinkWindow::end_job() {
    // Called from the watcher's own signal: it goes once that signal has returned.
    if (watcher_) watcher_.release()->deleteLater();
}

// Uses the current size, so each call fits the height of the moment: on a 1080 px high screen
// starting at 0, a 130 px high window gets its top at 475.
void LegacyLinkWindow::centre_on_screen() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}
