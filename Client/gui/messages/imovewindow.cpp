/*
 * Asks the user how to carry out a large move and applies the answer, also to the requests that
 * queued up behind the dialog. processRequest reads the path pair, asks the shared queue whether
 * to open, and runs the dialog modally. The click handlers act on source_ and destination_, store
 * the choice in answer_ and in the queue, then close the dialog. Afterwards processRequest loads
 * the waiting pairs into the same two fields and replays the answer without asking again.
 */
#include "gui/messages/imovewindow.h"

#include "core/logger.h"
#include "database/configurationmanager.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"
#include "gui/foundation/gui_text.h"
#include "gui/messages/dark_dialog_parts.h"
#include "gui/messages/message_images.h"
#include "gui/messages/move_failure_report.h"
#include "platform/launcher.h"

#include <QLabel>
#include <QPushButton>

#include <vector>

IMoveWindow::IMoveWindow(int taskId, std::list<std::string> paths, QWidget* parent)
    : QDialog(parent), paths_(std::move(paths)), task_id_(taskId) {
    // Done before buildForm, which refers to images by their resource paths.
    register_message_images();
    buildForm();
    dark_dialog::centre_on_screen(this);
}

// One queue serves all windows of this class, since a request can only wait behind a dialog opened
// by another instance. It is created on first use and lives until the program ends.
move_request_queue& IMoveWindow::requests() {
    static move_request_queue queue;
    return queue;
}

// Positions are fixed: the three faces start at 16, 120 and 338 with gaps of 16, and the last ends
// at 338 + 202 = 540, in line with the title row (16 + 524).
void IMoveWindow::buildForm() {
    using namespace dark_dialog;
    QWidget* main = dark_window(this, "IMoveWindow", 1.0, "Kestrova Derav");

    auto* title_widget = new QWidget(main);
    title_widget->setObjectName("title_widget");
    title_widget->setGeometry(16, 16, 524, 25);
    image(title_widget, "title_image", {0, 0, 25, 22}, ":/which-icon.png");
    QLabel* title = label(title_widget, "title", {34, 0, 479, 25}, gui_text("TL_GUI_MOVE_TITLE"),
                          "font: 9pt \"Tahoma\"; color: rgb(236, 236, 236); background: transparent;");
    set_tahoma(title, 9, false);
    image(title_widget, "title_cross", {504, 3, 20, 20}, ":/cancel.png");
    QPushButton* cross = cover(title_widget, "cross_pbutton", {504, 3, 20, 20}, true);

    auto* infos = new QWidget(main);
    infos->setObjectName("infos_widget");
    infos->setGeometry(16, 70, 524, 66);
    set_tahoma(label(infos, "infos_text1", {0, 0, 524, 16}, gui_text("TL_GUI_MOVE_I_TEXT_1"),
                     "color: rgb(254, 254, 254); background: transparent;"),
               0, true);
    set_tahoma(label(infos, "infos_text2", {0, 17, 524, 16}, gui_text("TL_GUI_MOVE_I_TEXT_2"),
                     "color: rgb(254, 254, 254); background: transparent;"),
               0, false);

    auto* cancel_face = new QWidget(main);
    cancel_face->setObjectName("cancel_button");
    cancel_face->setGeometry(16, 145, 88, 55);
    style_face(cancel_face, QColor(110, 111, 113), QColor(95, 95, 95));
    image(cancel_face, "cancel_image", {8, 21, 14, 14}, ":/cancel.png");
    QLabel* cancel_text = label(cancel_face, "cancel_text", {28, 21, 50, 14}, gui_text("TL_GUI_MOVE_CANCEL"));
    cancel_text->setAlignment(Qt::AlignCenter);
    set_tahoma(cancel_text, 9, false);
    // The covering button is created after the image and the label, because Qt stacks later
    // siblings on top; made earlier, it would lie beneath them and miss clicks. The other two
    // faces follow the same order.
    QPushButton* cancel = cover(cancel_face, "cancel_pbutton", {0, 0, 88, 55}, true);

    auto* web_face = new QWidget(main);
    web_face->setObjectName("web_button");
    web_face->setGeometry(120, 145, 202, 55);
    style_face(web_face, QColor(109, 122, 105), QColor(94, 122, 90));
    image(web_face, "web_image", {10, 10, 33, 33}, ":/globe-icon.png");
    QLabel* web_text = label(web_face, "web_text", {53, 11, 141, 33}, gui_text("TL_GUI_MOVE_I_WEB"));
    web_text->setWordWrap(true);
    set_tahoma(web_text, 9, false);
    QPushButton* web = cover(web_face, "web_pbutton", {0, 0, 202, 55}, true);

    auto* move_face = new QWidget(main);
    move_face->setObjectName("move_button");
    move_face->setGeometry(338, 145, 202, 55);
    style_face(move_face, QColor(139, 99, 99), QColor(139, 80, 80));
    image(move_face, "move_image", {10, 12, 33, 33}, ":/tessaly-icon.png");
    QLabel* move_text = label(move_face, "move_text", {53, 11, 141, 33}, gui_text("TL_GUI_MOVE_I_MOVE"));
    move_text->setWordWrap(true);
    set_tahoma(move_text, 9, false);
    QPushButton* move = cover(move_face, "move_pbutton", {0, 0, 202, 55}, true);

    connect(cancel, &QPushButton::clicked, this, &IMoveWindow::cancel_button_clicked);
    connect(cross, &QPushButton::clicked, this, &IMoveWindow::cancel_button_clicked);
    connect(web, &QPushButton::clicked, this, &IMoveWindow::web_button_clicked);
    connect(move, &QPushButton::clicked, this, &IMoveWindow::move_button_clicked);
}

// Blocks while the dialog is open, but returns at once when the request is queued. In that case
// this window's own answer_ stays no_choice, and the window that is open handles the pair.
void IMoveWindow::processRequest() {
    move_request_queue::move_pair pair;
    if (!read_move_pair(std::vector<std::string>(paths_.begin(), paths_.end()), "IMoveWindow", pair)) return;
    source_ = pair.first;
    destination_ = pair.second;
    const auto admission = requests().admit(pair);
    if (admission == move_request_queue::admission::queued) return;
    exec();
    // A request admitted this way takes no followers, so its answer applies to itself alone.
    if (admission == move_request_queue::admission::open_alone) return;
    for (const auto& follower : requests().take_followers()) {
        // The fields are overwritten because moveLocally works on them; after the loop they hold
        // the last follower's pair, not this window's own.
        source_ = follower.first;
        destination_ = follower.second;
        replay(answer_);
    }
}

int IMoveWindow::exec() { return QDialog::exec(); }

void IMoveWindow::reject() {
    // Closing without an answer is cancel, so the requests behind the dialog never follow an
    // answer given to another one.
    if (answer_ == no_choice) {
        answer_ = cancelled;
        requests().set_last_choice(cancelled);
        logChoice(cancelled);
    }
    QDialog::reject();
}

// Serves both the cancel button and the title cross. It closes with accept, so reject is not
// involved, and the dialog's result code does not tell cancel from the other choices; answer_
// does.
void IMoveWindow::cancel_button_clicked() {
    answer_ = cancelled;
    requests().set_last_choice(cancelled);
    accept();
    logChoice(cancelled);
}

void IMoveWindow::web_button_clicked() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    const std::string base = config.get_base_url();
    // Opens the folder that holds the source, not the source itself: for C:/docs/a.txt the lookup
    // uses C:/docs. Both kinds of slash are accepted, and a path without one is used whole.
    const std::size_t cut = source_.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? source_ : source_.substr(0, cut);
    const std::int64_t id =
        folder_tree_registry::instance()->id_by_path(task_id_, folder, false, true, remote_tree_index);
    plat::current_launcher().shell_open_url(base + "/#docs/" + std::to_string(id));
    answer_ = move_on_web;
    requests().set_last_choice(move_on_web);
    accept();
    logChoice(move_on_web);
}

// Does not log the choice itself, since moveLocally does. A failed move is reported but still
// counts as the answer, so the waiting requests are moved too.
void IMoveWindow::move_button_clicked() {
    moveLocally();
    answer_ = move_locally;
    requests().set_last_choice(move_locally);
    accept();
}

void IMoveWindow::moveLocally() {
    // Never over an existing entry: the user asked to move, not to replace.
    std::int32_t failure = 0;
    // On failure the code filled in by the call goes to the report together with both paths.
    if (!genericfilesystem::move_no_replace(source_, destination_, failure))
        report_move_failure("IMoveWindow", source_, destination_, failure);
    logChoice(move_locally);
}

// Reads the pair from source_ and destination_, which the caller must set first. Cancel only
// leaves a log line, as no file has been touched.
void IMoveWindow::replay(int choice) {
    switch (choice) {
    case cancelled:
        logChoice(cancelled);
        break;
    case move_locally:
        moveLocally();
        break;
    default:  // the web page shows the first request's folder; the others need nothing more
        break;
    }
}

// Also called for replayed requests, so one click can give several lines. Any value other than the
// two moves is logged as a cancel.
void IMoveWindow::logChoice(int choice) {
    const char* what = choice == move_locally  ? "Deplacer les fichiers depuis Kestrova Derav"
                       : choice == move_on_web ? "Deplacer les fichiers depuis la plateforme"
                                               : "Annuler";
    logger::instance()->log(std::string("[IMW] IMoveWindow : L'utilisateur a clique sur \"") + what + "\".",
                            loglevel::info);
}
