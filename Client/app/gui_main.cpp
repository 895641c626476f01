/*
 * Runs the program from start-up to exit: Qt and logging first, then the configuration, the
 * single-instance lock, the crash monitor, the first-run decision and finally the windows and the
 * event loop. A service request, a second instance or a maintenance command can end it before the
 * loop starts. The order carries dependencies, since later steps log, read the configuration or
 * rely on being the only instance. After the loop, the objects tied to the application are
 * released while it still exists.
 */
#include "app/gui_main.h"

#include "app/app_seams.h"
#include "app/application_cleaning.h"
#include "app/exception_watcher.h"
#include "app/first_run.h"
#include "app/libcurl_init.h"
#include "app/maintenance_commands.h"
#include "app/program_modes.h"
#include "app/program_stop.h"
#include "app/service.h"
#include "app/service_request.h"
#include "app/single_instance.h"
#include "core/logger.h"
#include "core/program_info.h"
#include "core/seam.h"
#include "core/system_helpers.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/applicationinitialisation.h"
#include "filesystem/application_folders.h"
#include "platform/instance_lock.h"
#include "platform/termination_signals.h"
#include "platform/product_version.h"

#include <QApplication>
#include <QDir>
#include <QHostInfo>
#include <QSysInfo>

#include <cstdlib>
#include <memory>

namespace {

// Without a display the same program runs on Qt's offscreen platform: nothing is shown.
void choose_platform_without_display() {
    // A platform chosen by the user wins. Empty display variables count as no display.
    if (std::getenv("QT_QPA_PLATFORM")) return;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A termination request ends the event loop the way the tray's quit does, on the GUI thread;
// the platform calls in flight give up at once, also one the GUI thread itself waits for.
void quit_on_termination_signal(QApplication& app) {
    plat::on_termination_signal([&app](int signal_number) {
        logger::instance()->log("[APP] Signal " + std::to_string(signal_number) + " recu, fermeture de l'application",
                                loglevel::info);
        // Comes before the quit request: a GUI thread blocked in a platform call has to get back
        // to its event loop before the queued quit can run.
        raise_program_stop();
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
}

}  // namespace

std::string banner_text(bool service) {
    // The version macro is joined to its neighbours at compile time and must be a string literal.
    return format_current_time("%d/%m/%Y %H:%M:%S") + " - Kestrova Derav V" KESTRO_PRODUCT_VERSION " x64 (" +
           QSysInfo::prettyProductName().toStdString() + (service ? ") - Mode Service - (" : ") - Mode Client - (") +
           QHostInfo::localHostName().toStdString() + ")";
}

int gui_main(int argc, char** argv) {
    // Declared first so that it is destroyed last, after the application and everything else in
    // this function.
    libcurl_init::init_guard guard;

    // Must precede the QApplication constructor, which reads the variable to load its platform
    // plugin.
    choose_platform_without_display();
    // Closing the last window must not end the program; the loop runs until quit is called.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // The embedded resources (translations, icons, certificates) register themselves with the
    // code that reads them.
    QDir::setCurrent(QString::fromStdString(application_dir()));

    // Before anything is written there.
    make_client_folders_private();
    // Logging starts without settings so that the steps up to reading the configuration can
    // already log; it is set up again below once the settings are known.
    applicationinitialisation::setup_logging(nullptr);
    logger::instance()->write_banner(banner_text(program_modes::service_mode()));
    translations::instance()->load();
    check_long_path_support();

    configurationmanager* holder = configurationmanager::instance();
    const bool default_config = holder->is_default_config();
    auto config = std::make_unique<serverconfig>();
    if (!default_config) {
        holder->get_config(config.get());
        applicationinitialisation::setup_logging(config.get());
    }

    // Answered before the instance lock is taken, so a service request also works while another
    // instance runs.
    if (const auto ended = handle_service_request()) return *ended;

    auto cleaning = std::make_unique<ApplicationCleaning>();
    // aboutToQuit is emitted while exec is finishing, so OnQuit runs before the windows are
    // destroyed below.
    QObject::connect(&app, SIGNAL(aboutToQuit()), cleaning.get(), SLOT(OnQuit()));

    plat::instance_lock instance;
    if (!acquire_instance_mutex(instance)) {
        run_second_instance();
        return 1;
    }
    // In service mode this handler is not installed; the quit hook set before the event loop ends
    // the application instead.
    if (!program_modes::service_mode()) quit_on_termination_signal(app);
    ExceptionWatcher::instance()->connect_monitor();

    const bool first_run = decide_first_run(default_config, argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "sudo") {
        logger::instance()->log("[APP] Kestrova Derav est lance en mode SuperUser", loglevel::debug);
        program_modes::set_super_user_mode(true);
    }
    if (first_run) {
        program_modes::set_first_run_mode(true);
    } else if (!run_maintenance_command(argc, argv)) {
        // A false result means that the program ends here, without windows or event loop. In
        // first-run mode the command is not tried at all.
        instance.release();
        return 0;
    }

    std::unique_ptr<QObject> windows;
    if (const auto startup = seam<window_startup>::get())
        windows = startup->start_windows(first_run);
    else
        logger::instance()->log("[APP] Aucune fenetre disponible dans ce programme: le moteur ne demarre pas",
                                loglevel::error);
    delete_old_temporary_files();

    if (program_modes::service_mode())
        kestro::service::set_gui_quit_hook([&app] { QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection); });
    const int result = app.exec();
    // The hook holds a reference to app, which is destroyed when this function returns.
    kestro::service::set_gui_quit_hook({});
    instance.release();
    // Released by hand to fix the order: the windows go before the cleaning object, and both
    // before app.
    windows.reset();
    cleaning.reset();
    return result;
}
