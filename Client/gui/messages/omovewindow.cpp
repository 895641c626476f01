/*
 * Shows the modal choice between moving, copying and cancelling, and carries out the answer on the
 * folder pairs. processRequest reads the pair and asks the shared queue whether to open; the
 * clicked button's slot records the answer and does the work for this dialog's own pair before
 * closing. A leading dialog then loads each waiting pair into source_ and destination_ and applies
 * the same answer. The queue is shared by all windows of the class, whereas answer_ belongs to one
 * window.
 */
#include "gui/messages/omovewindow.h"

#include "core/logger.h"
#include "gui/foundation/gui_text.h"
#include "gui/messages/dark_dialog_parts.h"
#include "gui/messages/folder_copy.h"
#include "gui/messages/message_images.h"
#include "gui/messages/move_failure_report.h"

#include <QLabel>
#include <QPushButton>

#include <vector>

namespace {

const char* const white_text = "color: rgb(254, 254, 254); background: transparent;";

QWidget* face(QWidget* parent, const char* name, const QRect& geometry, const QColor& colour, const QColor& hover) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    dark_dialog::style_face(w, colour, hover);
    return w;
}

QWidget* zone(QWidget* parent, const char* name, const QRect& geometry, const char* colour) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    // Makes the plain widget paint its style sheet background; the #name selector below keeps the
    // colour off the labels inside.
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(QString("QWidget#%1 { background-color: %2; }").arg(name, colour));
    return w;
}

QLabel* tahoma_label(QWidget* parent, const char* name, const QRect& geometry, const char* key, int size, bool bold) {
    QLabel* l = dark_dialog::label(parent, name, geometry, gui_text(key), white_text);
    dark_dialog::set_tahoma(l, size, bold);
    return l;
}

}  // namespace

OMoveWindow::OMoveWindow(int taskId, std::list<std::string> paths, QWidget* parent)
    : QDialog(parent), paths_(std::move(paths)), task_id_(taskId) {
    // Comes before buildForm, which refers to its pictures by resource path.
    register_message_images();
    buildForm();
    dark_dialog::centre_on_screen(this);
}

move_request_queue& OMoveWindow::requests() {
    // Created on first use and kept for the rest of the process, so it outlives the dialogs that
    // share it.
    static move_request_queue queue;
    return queue;
}

void OMoveWindow::buildForm() {
    using namespace dark_dialog;
    QWidget* main = dark_window(this, "OMoveWindow", 0.9, "Kestrova Derav");

    QWidget* cancel_face = face(main, "cancel_button", {16, 145, 88, 55}, QColor(110, 111, 113), QColor(95, 95, 95));
    tahoma_label(cancel_face, "cancel_text", {28, 21, 50, 14}, "TL_GUI_MOVE_CANCEL", 9, false)
        ->setAlignment(Qt::AlignCenter);
    image(cancel_face, "cancel_image", {8, 21, 14, 14}, ":/cancel.png");
    // Spans the whole 88 x 55 face and comes after the text and image, so it lies over them and
    // takes a click anywhere on the face. The other faces follow the same pattern.
    QPushButton* cancel = cover(cancel_face, "cancel_pbutton", {0, 0, 88, 55}, true);

    QWidget* duplicate_face =
        face(main, "duplicate_button", {119, 145, 196, 55}, QColor(109, 122, 105), QColor(94, 122, 90));
    image(duplicate_face, "duplicate_image", {10, 15, 33, 26}, ":/copy-icon.png");
    tahoma_label(duplicate_face, "duplicate_text1", {47, 8, 55, 20}, "TL_GUI_MOVE_COPY_TEXT_1", 9, false);
    QWidget* green = zone(duplicate_face, "green_zone", {108, 8, 80, 20}, "rgb(110, 172, 82)");
    image(green, "ok_image", {4, 5, 10, 10}, ":/checked.png");
    tahoma_label(green, "green_text", {16, 3, 60, 14}, "TL_GUI_MOVE_GREEN_ZONE", 8, true);
    tahoma_label(duplicate_face, "duplicate_text2", {47, 27, 141, 20}, "TL_GUI_MOVE_COPY_TEXT_2", 9, false);
    QPushButton* duplicate = cover(duplicate_face, "duplicate_pbutton", {0, 0, 196, 55}, true);

    auto* infos = new QWidget(main);
    infos->setObjectName("infos_widget");
    infos->setGeometry(16, 70, 524, 66);
    tahoma_label(infos, "infos_text1", {0, 0, 524, 16}, "TL_GUI_MOVE_O_TEXT_1", 0, true);
    tahoma_label(infos, "infos_text2", {0, 17, 524, 16}, "TL_GUI_MOVE_O_TEXT_2", 0, false);

    QWidget* move_face = face(main, "move_button", {330, 145, 210, 55}, QColor(139, 99, 99), QColor(139, 80, 80));
    image(move_face, "move_image", {10, 15, 33, 26}, ":/move-icon.png");
    tahoma_label(move_face, "move_text1", {47, 8, 66, 20}, "TL_GUI_MOVE_MOVE_TEXT_1", 9, false);
    QWidget* red = zone(move_face, "red_zone", {119, 8, 83, 20}, "rgb(255, 61, 47)");
    image(red, "ko_image", {4, 5, 10, 10}, ":/no-entry.png");
    tahoma_label(red, "red_text", {17, 3, 60, 14}, "TL_GUI_MOVE_RED_ZONE", 0, true);
    tahoma_label(move_face, "move_text2", {47, 27, 155, 20}, "TL_GUI_MOVE_MOVE_TEXT_2", 9, false);
    QPushButton* move = cover(move_face, "move_pbutton", {0, 0, 210, 55}, true);

    auto* title_widget = new QWidget(main);
    title_widget->setObjectName("title_widget");
    title_widget->setGeometry(16, 16, 524, 25);
    QLabel* title = label(title_widget, "title", {34, 0, 479, 25}, gui_text("TL_GUI_MOVE_TITLE"),
                          "font: 9pt \"Tahoma\"; color: rgb(236, 236, 236); background: transparent;");
    set_tahoma(title, 9, false);
    image(title_widget, "title_cross", {504, 3, 20, 20}, ":/cancel.png");
    image(title_widget, "title_image", {0, 1, 25, 22}, ":/which-icon.png");
    QPushButton* cross = cover(title_widget, "cross_pbutton", {504, 3, 20, 20}, true);

    connect(cancel, &QPushButton::clicked, this, &OMoveWindow::cancel_button_clicked);
    // The cross shares the cancel button's slot, so both record the same answer.
    connect(cross, &QPushButton::clicked, this, &OMoveWindow::cancel_button_clicked);
    connect(duplicate, &QPushButton::clicked, this, &OMoveWindow::duplicate_button_clicked);
    connect(move, &QPushButton::clicked, this, &OMoveWindow::move_button_clicked);
}

void OMoveWindow::processRequest() {
    move_request_queue::move_pair pair;
    // Returns before the queue is touched, so a malformed request neither opens a dialog nor joins
    // one.
    if (!read_move_pair(std::vector<std::string>(paths_.begin(), paths_.end()), "OMoveWindow", pair)) return;
    source_ = pair.first;
    destination_ = pair.second;
    const auto admission = requests().admit(pair);
    // This window is never shown and its answer_ stays no_choice; the leading window holds a copy
    // of the pair and deals with it.
    if (admission == move_request_queue::admission::queued) return;
    // Blocks here while a nested event loop runs, during which further requests can reach the
    // queue.
    exec();
    // The waiting pairs belong to the leading dialog, so a dialog that opened alone must not take
    // them.
    if (admission == move_request_queue::admission::open_alone) return;
    // The own pair is not in this list, as the button's slot has already handled it. The queue is
    // emptied before the first follower is processed, so a request admitted from then on leads a
    // new dialog.
    for (const auto& follower : requests().take_followers()) {
        // The copy and move methods work on these members, so each follower replaces the previous
        // pair.
        source_ = follower.first;
        destination_ = follower.second;
        applyLastChoice();
    }
}

int OMoveWindow::exec() { return QDialog::exec(); }

void OMoveWindow::reject() {
    // Reached by Escape or by closing the window. The test keeps an answer already given from
    // being overwritten and logged a second time.
    if (answer_ == no_choice) {
        answer_ = cancelled;
        requests().set_last_choice(cancelled);
        logChoice(cancelled);
    }
    QDialog::reject();
}

bool OMoveWindow::copyDirectory(const std::string& source, const std::string& destination) {
    return copy_directory(source, destination);
}

void OMoveWindow::applyLastChoice() {
    // This dialog's own answer: never one given in an earlier dialog.
    switch (answer_) {
    // For a follower, cancelling touches no folder and just leaves a log line.
    case cancelled:
        logChoice(cancelled);
        break;
    case copy_folder:
        copyFolder();
        break;
    case move_folder:
        moveFolder();
        break;
    default:
        break;
    }
}

void OMoveWindow::cancel_button_clicked() {
    answer_ = cancelled;
    requests().set_last_choice(cancelled);
    // Cancel closes with accept as well, so the dialog's result code does not tell the choices
    // apart; answer() does.
    accept();
    logChoice(cancelled);
}

void OMoveWindow::duplicate_button_clicked() {
    answer_ = copy_folder;
    requests().set_last_choice(copy_folder);
    // Runs before accept, so exec returns to processRequest after this pair is finished and the
    // followers come next.
    copyFolder();
    accept();
}

void OMoveWindow::move_button_clicked() {
    answer_ = move_folder;
    requests().set_last_choice(move_folder);
    // As with copying, the dialog's own pair is finished before the dialog closes.
    moveFolder();
    accept();
}

void OMoveWindow::moveFolder() {
    // The original is removed only after the whole copy has reported success, so a failed copy
    // never costs the user the source.
    if (!copyDirectory(source_, destination_)) {
        // The original stays where it was.
        report_move_failure("OMoveWindow", source_, destination_, 1);
    } else if (!remove_directory(source_)) {
        // The copy is kept and not rolled back, so the folder, or part of it, may now exist in
        // both places.
        report_source_not_removed(source_, destination_);
    }
    // Logs the choice, not the outcome: the line is written after a failure too.
    logChoice(move_folder);
}

void OMoveWindow::copyFolder() {
    // A failure is reported for this pair alone; the loop over the followers goes on with the next
    // one.
    if (!copyDirectory(source_, destination_)) report_move_failure("OMoveWindow", source_, destination_, 1);
    logChoice(copy_folder);
}

void OMoveWindow::logChoice(int choice) {
    // Any value other than move or copy is logged as a cancel.
    const char* what = choice == move_folder   ? "Deplacer et supprimer l'original dans Kestrova Derav"
                       : choice == copy_folder ? "Copier et conserver l'original dans Kestrova Derav"
                                               : "Annuler";
    logger::instance()->log(std::string("[OMW] OMoveWindow : L'utilisateur a clique sur \"") + what + "\".",
                            loglevel::info);
}
