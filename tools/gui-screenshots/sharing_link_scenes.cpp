// The link windows: the upload-link dialog with a link, with its options open and without a
// link; the older download-link and upload-link windows while they create their link, with a
// link and with their options open.

#include "scenes.h"

#include "database/configurationmanager.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/sharing/dlinkwindow.h"
#include "gui/sharing/uploadlinkwidget.h"
#include "gui/sharing/ulink_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QToolButton>

#include <memory>

namespace {

// Draws a widget without showing it. A widget normally gets its style when it is first shown, so
// it is polished by hand here.
QImage grab(QWidget& widget) {
    widget.ensurePolished();
    return widget.grab().toImage();
}

// Waits for the window's job to end, for 5 seconds at the most, and then goes on either way. The
// last processEvents() delivers what the job queued as it finished, such as the update of the
// window.
template <class Window>
void settle(Window& window) {
    QElapsedTimer clock;
    clock.start();
    while (window.jobRunning() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
}

// The download-link window with its record creation replaced by fixed records. The rest of the
// window runs as it is, so the picture shows its real path from creation to link.
class scene_dlink_window : public DlinkWindow {
public:
    scene_dlink_window() : DlinkWindow(nullptr, 1, QStringList(), "https://files.example.com") {}

protected:
    // Both records carry the same key, expiration and limit and differ only in the path: two files
    // behind one link.
    bool create_records(std::vector<std::unique_ptr<DlinkRecord>>& records) override {
        for (const char* name : {"Budget 2027.xlsx", "Minutes.odt"}) {
            auto record = std::make_unique<DlinkRecord>();
            record->key = "TL-k4Qz81LmA0";
            record->path = std::string("/home/alice/Kestrova/Reports/") + name;
            record->expiration = "2027-03-01T00:00:00Z";
            record->download_limit = 10;
            records.push_back(std::move(record));
        }
        return true;
    }
};

// The same replacement for the upload-link window, which takes one folder and makes a single
// record instead of a list.
class scene_ulink_window : public ulink_window {
public:
    scene_ulink_window() : ulink_window(nullptr, 1, "/home/alice/Kestrova/Inbox", "https://files.example.com") {}

protected:
    bool create_record(std::unique_ptr<UlinkRecord>& record) override {
        record = std::make_unique<UlinkRecord>();
        record->id = 42;
        record->key = "TL-u7Bn2Rq";
        record->expiration = "2027-03-01T00:00:00Z";
        return true;
    }
};

// The states build on each other: 0 is grabbed right after the creation starts, before this
// function processes any events; 1 waits for the link; 2 waits for the link and then opens the
// options.
template <class Window>
QImage legacy_window(int state) {
    Window window;
    window.start_creation();
    if (state > 0) settle(window);
    if (state > 1) {
        // Called by name through the meta-object system, which also reaches a slot that is not
        // public. The name must match a slot or invokable method, as the compiler does not check
        // it.
        QMetaObject::invokeMethod(&window, "toggle_options_button");
        QElapsedTimer clock;
        clock.start();
        // The panel shows once the window has its full height.
        const auto panel_shown = [&window] {
            // The panel is found by the end of its object name, so the same code serves both
            // windows. isHidden() asks for the child's own state; isVisible() would also need the
            // window to be on screen, and this function never shows it.
            for (QWidget* child : window.template findChildren<QWidget*>())
                if (child->objectName().endsWith(QLatin1String("WhiteBlock")) && !child->isHidden()) return true;
            return false;
        };
        while (!panel_shown()) {
            // After 3 seconds the window is drawn as it stands, so a panel that does not appear
            // cannot hang the run.
            if (clock.elapsed() > 3000) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    return grab(window);
}

QImage upload_link_dialog(int state) {
    // Changes the shared configuration object, not a copy, and the values remain after this scene.
    // They are set before the widget is created, so it can read them from the start.
    configurationmanager::instance()->set_login_settings("files.example.com", 443, true, "", "alice", "", "", true, "",
                                                        proxyconfig(), false, true);
    StyleSheetDialog dialog(nullptr, {}, Qt::WindowFlags());
    auto* widget = new UploadLinkWidget(&dialog);
    if (!dialog.layout()) widget->move(0, 0);
    UploadLink link;
    // State 2 is the dialog without a link: number 0 and an empty key, while the folder and the
    // date stay set.
    link.id = state == 2 ? 0 : 42;
    link.key = state == 2 ? QString() : QStringLiteral("Xq3vT9mB2kLp");
    link.local_folder = QStringLiteral("/home/alice/Kestrova/Inbox");
    link.expiration_date = QDateTime(QDate(2027, 3, 1), QTime(18, 0));
    widget->setLink(link);
    // The options are opened after setLink(), so they unfold on a widget that already has its
    // data.
    if (state == 1) widget->findChild<QToolButton*>(QStringLiteral("optionBtn"))->setChecked(true);
    QCoreApplication::processEvents();
    // The widget's size depends on whether the options are open, so it is worked out last and the
    // dialog takes it over.
    widget->adjustSize();
    dialog.resize(widget->size());
    return grab(dialog);
}

}  // namespace

std::vector<scene> sharing_link_scenes() {
    return {
        {"upload-link", "link", [] { return upload_link_dialog(0); }},
        {"upload-link", "options", [] { return upload_link_dialog(1); }},
        {"upload-link", "no-link", [] { return upload_link_dialog(2); }},
        {"legacy-download-link", "creating", [] { return legacy_window<scene_dlink_window>(0); }},
        {"legacy-download-link", "link", [] { return legacy_window<scene_dlink_window>(1); }},
        {"legacy-download-link", "options", [] { return legacy_window<scene_dlink_window>(2); }},
        {"legacy-upload-link", "creating", [] { return legacy_window<scene_ulink_window>(0); }},
        {"legacy-upload-link", "link", [] { return legacy_window<scene_ulink_window>(1); }},
        {"legacy-upload-link", "options", [] { return legacy_window<scene_ulink_window>(2); }},
    };
}
